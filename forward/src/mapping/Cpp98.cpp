// The mapping's spellings for the C++98 build (libIce).

#include <IceForward/Failures.h>
#include <IceForward/Forwarding.h>
#include <IceForward/Upstream.h>
#include <FailureMark.h>
#include <InProcessRouterImpl.h>
#include <mapping/Mapping.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace IceForward
{

namespace
{

class CloseCallbackI : public Ice::CloseCallback
{
public:
    explicit CloseCallbackI(const std::function<void(const Ice::ConnectionPtr&)>& closed) : _closed(closed) {}

    void closed(const Ice::ConnectionPtr& connection) override { _closed(connection); }

private:
    const std::function<void(const Ice::ConnectionPtr&)> _closed;
};

class ServantLocatorI : public Ice::ServantLocator
{
public:
    explicit ServantLocatorI(const Ice::ObjectPtr& servant) : _servant(servant) {}

    Ice::ObjectPtr locate(const Ice::Current&, Ice::LocalObjectPtr&) override { return _servant; }
    void finished(const Ice::Current&, const Ice::ObjectPtr&, const Ice::LocalObjectPtr&) override {}
    void deactivate(const std::string&) override {}

private:
    const Ice::ObjectPtr _servant;
};

// The callbacks of a forwarded call, as the C++98 mapping takes them.
class InvocationCallbackI : public IceUtil::Shared
{
public:
    explicit InvocationCallbackI(const InvocationHandlers& handlers) : _handlers(handlers) {}

    void response(bool ok, const ByteRange& outParams) { _handlers.response(ok, outParams); }
    void failed(const Ice::Exception& ex) { _handlers.failed(ex); }
    void sent(bool sentSynchronously) { _handlers.sent(sentSynchronously); }

private:
    const InvocationHandlers _handlers;
};
typedef IceUtil::Handle<InvocationCallbackI> InvocationCallbackIPtr;

class ConnectionCallbackI : public IceUtil::Shared
{
public:
    ConnectionCallbackI(const std::function<void(const Ice::ConnectionPtr&)>& found,
                        const std::function<void(const Ice::Exception&)>& failed) :
        _found(found),
        _failed(failed)
    {
    }

    void found(const Ice::ConnectionPtr& connection) { _found(connection); }
    void failed(const Ice::Exception& ex) { _failed(ex); }

private:
    const std::function<void(const Ice::ConnectionPtr&)> _found;
    const std::function<void(const Ice::Exception&)> _failed;
};
typedef IceUtil::Handle<ConnectionCallbackI> ConnectionCallbackIPtr;

class ThreadHookI : public Ice::ThreadNotification
{
public:
    ThreadHookI(const std::function<void()>& started, const std::function<void()>& stopped,
                const Ice::ThreadNotificationPtr& next) :
        _started(started),
        _stopped(stopped),
        _next(next)
    {
    }

    void start() override
    {
        _started();
        if(_next)
        {
            _next->start();
        }
    }

    void stop() override
    {
        if(_next)
        {
            _next->stop();
        }
        _stopped();
    }

private:
    const std::function<void()> _started;
    const std::function<void()> _stopped;
    const Ice::ThreadNotificationPtr _next;
};

// Tells the exit when the router has answered destroySession.
class Answered : public IceUtil::Shared
{
public:
    Answered() : _done(false) {}

    void completed(const Ice::AsyncResultPtr&)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _done = true;
        _cond.notify_all();
    }

    // False if the bound passed first; a negative bound waits for ever.
    bool wait(std::chrono::steady_clock::duration bound)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        if(bound < std::chrono::steady_clock::duration::zero())
        {
            _cond.wait(lock, [this] { return _done; });
            return true;
        }
        return _cond.wait_for(lock, bound, [this] { return _done; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _cond;
    bool _done;
};
typedef IceUtil::Handle<Answered> AnsweredPtr;

}

void
onClose(const Ice::ConnectionPtr& connection, const std::function<void(const Ice::ConnectionPtr&)>& closed)
{
    connection->setCloseCallback(new CloseCallbackI(closed));
}

void
Reply::response(bool ok, const ByteRange& outParams) const
{
    _callback->ice_response(ok, outParams);
}

void
Reply::response(bool ok, const std::vector<Ice::Byte>& outParams) const
{
    _callback->ice_response(ok, outParams);
}

void
Reply::failure(const Ice::Exception& ex) const
{
    try
    {
        _callback->ice_exception(ex);
    }
    catch(...)
    {
    }
}

void
Reply::failure(const std::exception& ex) const
{
    try
    {
        _callback->ice_exception(ex);
    }
    catch(...)
    {
    }
}

void
DispatchEntry::ice_invoke_async(const Ice::AMD_Object_ice_invokePtr& callback, const std::vector<Ice::Byte>& inParams,
                                const Ice::Current& current)
{
    dispatch(Reply(callback), inParams, current);
}

Ice::ServantLocatorPtr
locatorOf(const Ice::ObjectPtr& servant)
{
    return new ServantLocatorI(servant);
}

void
invokeAsync(const Ice::ObjectPrxPtr& target, const Ice::Current& current, const std::vector<Ice::Byte>& inParams,
            const InvocationHandlers& handlers)
{
    InvocationCallbackIPtr callback = new InvocationCallbackI(handlers);
    target->begin_ice_invoke(current.operation, current.mode, inParams, current.ctx,
                             Ice::newCallback_Object_ice_invoke(callback, &InvocationCallbackI::response,
                                                                &InvocationCallbackI::failed,
                                                                &InvocationCallbackI::sent));
}

void
lookUpConnection(const Ice::ObjectPrxPtr& proxy, const std::function<void(const Ice::ConnectionPtr&)>& found,
                 const std::function<void(const Ice::Exception&)>& failed)
{
    ConnectionCallbackIPtr callback = new ConnectionCallbackI(found, failed);
    proxy->begin_ice_getConnection(
        Ice::newCallback_Object_ice_getConnection(callback, &ConnectionCallbackI::found, &ConnectionCallbackI::failed));
}

ConnectionLookup::ConnectionLookup(const Ice::ObjectPrxPtr& proxy) :
    _proxy(proxy),
    _answer(proxy->begin_ice_getConnection())
{
}

Ice::ConnectionPtr
ConnectionLookup::found()
{
    return _answer->isCompleted() ? _proxy->end_ice_getConnection(_answer) : Ice::ConnectionPtr();
}

void
hookThreads(Ice::InitializationData& data, const std::function<void()>& started, const std::function<void()>& stopped)
{
    data.threadHook = new ThreadHookI(started, stopped, data.threadHook);
}

void
destroySession(const Glacier2::RouterPrxPtr& router, std::chrono::steady_clock::duration bound)
{
    AnsweredPtr answered = new Answered;
    Ice::AsyncResultPtr r = router->begin_destroySession(Ice::newCallback(answered, &Answered::completed));
    if(answered->wait(bound))
    {
        router->end_destroySession(r);
    }
}

bool
Credentials::take(std::string& user, std::string& password) const
{
    return _provider && _provider->take(user, password);
}

bool
Credentials::refused(const std::string& reason) const
{
    return _provider && _provider->refused(reason);
}

void
OnewayFailures::tell(const Ice::ObjectPrxPtr& target, const std::string& operation,
                     const Ice::Exception& failure) const
{
    _handler->onewayFailed(target, operation, failure);
}

OnewayFailureHandler::~OnewayFailureHandler()
{
}

CredentialsProvider::~CredentialsProvider()
{
}

bool
CredentialsProvider::refused(const std::string&)
{
    return false;
}

std::unique_ptr<Ice::Exception>
originalFailure(const Ice::Exception& failure)
{
    std::unique_ptr<Ice::Exception> original = originalOf(failure);
    return original ? std::move(original) : cloneOf(failure);
}

void
rethrowOriginal(const Ice::Exception& failure)
{
    originalFailure(failure)->ice_throw();
    std::terminate(); // not reached: ice_throw always throws
}

// InProcessRouter's constructors and setOnewayFailureHandler() as this
// mapping spells their parameters.

InProcessRouter::InProcessRouter(int& argc, char* argv[], const Ice::InitializationData& initData,
                                 const CredentialsProviderPtr& credentials) :
    _impl(Impl::make(argc, argv, initData, Credentials(credentials)))
{
}

InProcessRouter::InProcessRouter(Ice::StringSeq& args, const Ice::InitializationData& initData,
                                 const CredentialsProviderPtr& credentials) :
    _impl(new Impl(&args, initData, Credentials(credentials)))
{
}

InProcessRouter::InProcessRouter(const Ice::InitializationData& initData, const CredentialsProviderPtr& credentials) :
    _impl(new Impl(nullptr, initData, Credentials(credentials)))
{
}

InProcessRouter::InProcessRouter(int& argc, char* argv[], const std::string& configFile,
                                 const CredentialsProviderPtr& credentials) :
    _impl(Impl::make(argc, argv, fromConfigFile(configFile), Credentials(credentials)))
{
}

InProcessRouter::InProcessRouter(Ice::StringSeq& args, const std::string& configFile,
                                 const CredentialsProviderPtr& credentials) :
    _impl(new Impl(&args, fromConfigFile(configFile), Credentials(credentials)))
{
}

InProcessRouter::InProcessRouter(const std::string& configFile, const CredentialsProviderPtr& credentials) :
    _impl(new Impl(nullptr, fromConfigFile(configFile), Credentials(credentials)))
{
}

void
InProcessRouter::setOnewayFailureHandler(const OnewayFailureHandlerPtr& handler)
{
    Impl::setOnewayFailures(_impl.get(), std::make_shared<OnewayFailures>(handler));
}

}
