// The mapping's spellings for the C++11 build (libIce++11).

#include <IceForward/Failures.h>
#include <IceForward/Forwarding.h>
#include <IceForward/Upstream.h>
#include <FailureMark.h>
#include <InProcessRouterImpl.h>
#include <mapping/Mapping.h>

#include <chrono>

namespace IceForward
{

namespace
{

std::exception_ptr
pointerTo(const Ice::Exception& ex)
{
    try
    {
        ex.ice_throw();
    }
    catch(...)
    {
        return std::current_exception();
    }
    return std::exception_ptr();
}

class ServantLocatorI : public Ice::ServantLocator
{
public:
    explicit ServantLocatorI(const Ice::ObjectPtr& servant) : _servant(servant) {}

    Ice::ObjectPtr locate(const Ice::Current&, std::shared_ptr<void>&) override { return _servant; }
    void finished(const Ice::Current&, const Ice::ObjectPtr&, const std::shared_ptr<void>&) override {}
    void deactivate(const std::string&) override {}

private:
    const Ice::ObjectPtr _servant;
};

}

void
onClose(const Ice::ConnectionPtr& connection, const std::function<void(const Ice::ConnectionPtr&)>& closed)
{
    connection->setCloseCallback(closed);
}

void
Reply::response(bool ok, const ByteRange& outParams) const
{
    _response(ok, outParams);
}

void
Reply::response(bool ok, const std::vector<Ice::Byte>& outParams) const
{
    _response(ok, ByteRange(outParams.data(), outParams.data() + outParams.size()));
}

void
Reply::failure(const Ice::Exception& ex) const
{
    try
    {
        _error(pointerTo(ex));
    }
    catch(...)
    {
    }
}

void
Reply::failure(const std::exception& ex) const
{
    // What the C++98 mapping's AMD callback makes of it.
    failure(Ice::UnknownException(__FILE__, __LINE__, ex.what()));
}

void
DispatchEntry::ice_invokeAsync(ByteRange inParams, std::function<void(bool, const ByteRange&)> response,
                               std::function<void(std::exception_ptr)> error, const Ice::Current& current)
{
    dispatch(Reply(std::move(response), std::move(error)), std::vector<Ice::Byte>(inParams.first, inParams.second),
             current);
}

Ice::ServantLocatorPtr
locatorOf(const Ice::ObjectPtr& servant)
{
    return std::make_shared<ServantLocatorI>(servant);
}

namespace
{

// The mapping's one failure callback, split as the library takes it.
std::function<void(std::exception_ptr)>
splitFailure(const std::function<void(const Ice::Exception&)>& failed,
             const std::function<void(const std::exception&)>& failedOtherwise)
{
    return [failed, failedOtherwise](std::exception_ptr failure) {
        try
        {
            std::rethrow_exception(failure);
        }
        catch(const Ice::Exception& ex)
        {
            failed(ex);
        }
        catch(const std::exception& ex)
        {
            failedOtherwise(ex);
        }
    };
}

}

void
invokeAsync(const Ice::ObjectPrxPtr& target, const Ice::Current& current, const std::vector<Ice::Byte>& inParams,
            const InvocationHandlers& handlers)
{
    target->ice_invokeAsync(
        current.operation, current.mode, ByteRange(inParams.data(), inParams.data() + inParams.size()),
        handlers.response, splitFailure(handlers.failed, handlers.failedOtherwise), handlers.sent, current.ctx);
}

void
lookUpConnection(const Ice::ObjectPrxPtr& proxy, const std::function<void(const Ice::ConnectionPtr&)>& found,
                 const std::function<void(const Ice::Exception&)>& failed)
{
    proxy->ice_getConnectionAsync(found, splitFailure(failed, [failed](const std::exception& ex) {
                                      failed(Ice::UnknownException(nullptr, 0, ex.what()));
                                  }));
}

ConnectionLookup::ConnectionLookup(const Ice::ObjectPrxPtr& proxy) : _answer(proxy->ice_getConnectionAsync())
{
}

Ice::ConnectionPtr
ConnectionLookup::found()
{
    if(_answer.valid() && _answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
    {
        return _answer.get();
    }
    return nullptr;
}

void
hookThreads(Ice::InitializationData& data, const std::function<void()>& started, const std::function<void()>& stopped)
{
    const std::function<void()> start = data.threadStart;
    const std::function<void()> stop = data.threadStop;
    data.threadStart = [started, start] {
        started();
        if(start)
        {
            start();
        }
    };
    data.threadStop = [stopped, stop] {
        if(stop)
        {
            stop();
        }
        stopped();
    };
}

void
destroySession(const Glacier2::RouterPrxPtr& router, std::chrono::steady_clock::duration bound)
{
    std::future<void> answer = router->destroySessionAsync();
    if(bound < std::chrono::steady_clock::duration::zero())
    {
        answer.get();
    }
    else if(answer.wait_for(bound) == std::future_status::ready)
    {
        answer.get();
    }
}

bool
Credentials::take(std::string& user, std::string& password) const
{
    return _take && _take(user, password);
}

bool
Credentials::refused(const std::string& reason) const
{
    return _refused && _refused(reason);
}

void
OnewayFailures::tell(const Ice::ObjectPrxPtr& target, const std::string& operation,
                     const Ice::Exception& failure) const
{
    _handler(target, operation, pointerTo(failure));
}

std::exception_ptr
originalFailure(const std::exception_ptr& failure)
{
    try
    {
        std::rethrow_exception(failure);
    }
    catch(const Ice::Exception& ex)
    {
        if(std::unique_ptr<Ice::Exception> original = originalOf(ex))
        {
            try
            {
                original->ice_throw();
            }
            catch(...)
            {
                return std::current_exception();
            }
        }
    }
    catch(...)
    {
    }
    return failure;
}

void
rethrowOriginal(const std::exception_ptr& failure)
{
    std::rethrow_exception(originalFailure(failure));
}

// InProcessRouter's constructors and setOnewayFailureHandler() as this
// mapping spells their parameters.

InProcessRouter::InProcessRouter(int& argc, char* argv[], const Ice::InitializationData& initData,
                                 CredentialsProvider credentials, CredentialsRefused refused) :
    _impl(Impl::make(argc, argv, initData, Credentials(std::move(credentials), std::move(refused))))
{
}

InProcessRouter::InProcessRouter(Ice::StringSeq& args, const Ice::InitializationData& initData,
                                 CredentialsProvider credentials, CredentialsRefused refused) :
    _impl(new Impl(&args, initData, Credentials(std::move(credentials), std::move(refused))))
{
}

InProcessRouter::InProcessRouter(const Ice::InitializationData& initData, CredentialsProvider credentials,
                                 CredentialsRefused refused) :
    _impl(new Impl(nullptr, initData, Credentials(std::move(credentials), std::move(refused))))
{
}

InProcessRouter::InProcessRouter(int& argc, char* argv[], const std::string& configFile,
                                 CredentialsProvider credentials, CredentialsRefused refused) :
    _impl(Impl::make(argc, argv, fromConfigFile(configFile), Credentials(std::move(credentials), std::move(refused))))
{
}

InProcessRouter::InProcessRouter(Ice::StringSeq& args, const std::string& configFile, CredentialsProvider credentials,
                                 CredentialsRefused refused) :
    _impl(new Impl(&args, fromConfigFile(configFile), Credentials(std::move(credentials), std::move(refused))))
{
}

InProcessRouter::InProcessRouter(const std::string& configFile, CredentialsProvider credentials,
                                 CredentialsRefused refused) :
    _impl(new Impl(nullptr, fromConfigFile(configFile), Credentials(std::move(credentials), std::move(refused))))
{
}

void
InProcessRouter::setOnewayFailureHandler(OnewayFailureHandler handler)
{
    Impl::setOnewayFailures(_impl.get(), std::make_shared<OnewayFailures>(std::move(handler)));
}

}
