#include <CaseSupport.h>

#include <Bounded.h>
#include <Encapsulated.h>

#include <IceForward/Forwarding.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>

#ifndef ICE_CPP11_MAPPING
#    include <Invocations.h>
#    include <Routed.h>
#endif

using namespace std::chrono_literals;

Ice::InitializationData
caseInitData(const Ice::PropertyDict& properties)
{
#ifdef ICE_CPP11_MAPPING
    Ice::InitializationData data;
    data.properties = Ice::createProperties();
    data.properties->setProperty("Ice.Default.InvocationTimeout",
                                 std::to_string(std::chrono::milliseconds(caseAnswerTime).count()));
    for(const auto& p : properties)
    {
        data.properties->setProperty(p.first, p.second);
    }
    return data;
#else
    return boundedInitData(properties);
#endif
}

std::string
failureText(const Ice::Exception& ex)
{
    std::ostringstream os;
    os << ex.ice_id() << ": " << ex;
    return os.str();
}

#ifdef ICE_CPP11_MAPPING
std::string
failureText(const std::exception_ptr& failure)
{
    try
    {
        std::rethrow_exception(failure);
    }
    catch(const Ice::Exception& ex)
    {
        return failureText(ex);
    }
    catch(const std::exception& ex)
    {
        return ex.what();
    }
}
#endif

std::string
failureOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch(const Ice::Exception& ex)
    {
        return failureText(ex);
    }
    catch(const std::exception& ex)
    {
        return ex.what();
    }
    return "no failure";
}

void
Lines::add(const std::string& line)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _lines.push_back(line);
    _changed.notify_all();
}

std::vector<std::string>
Lines::all() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _lines;
}

std::vector<std::string>
Lines::waitFor(size_t n, std::chrono::seconds timeout) const
{
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait_for(lock, timeout, [&] { return _lines.size() >= n; });
    return _lines;
}

class EchoServer::Recorder : public Ice::Blobject
{
public:
    bool ice_invoke(ICE_IN(std::vector<Ice::Byte>) inParams, std::vector<Ice::Byte>& outParams,
                    const Ice::Current& current) override
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _seen.push_back({current.operation, current.requestId == 0, current.ctx, inParams});
            _changed.notify_all();
        }
        outParams = inParams;
        return true;
    }

    std::vector<Seen> seen() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _seen;
    }

    std::vector<Seen> waitFor(size_t n) const
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait_for(lock, caseAnswerTime, [&] { return _seen.size() >= n; });
        return _seen;
    }

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<Seen> _seen;
};

EchoServer::EchoServer(const Ice::PropertyDict& properties, const std::string& endpoints) :
    _communicator(Ice::initialize(caseInitData(properties))), _recorder(ICE_MAKE_SHARED(Recorder))
{
    _adapter = _communicator->createObjectAdapterWithEndpoints("server", endpoints);
    _adapter->add(_recorder, Ice::stringToIdentity("echo"));
    _adapter->activate();
}

EchoServer::~EchoServer()
{
    _communicator->destroy();
}

std::string
EchoServer::proxy(const std::string& identity) const
{
    return _communicator->proxyToString(_adapter->createProxy(Ice::stringToIdentity(identity)));
}

void
EchoServer::add(const Ice::ObjectPtr& servant, const std::string& identity)
{
    _adapter->add(servant, Ice::stringToIdentity(identity));
}

void
EchoServer::hold()
{
    _adapter->hold();
}

void
EchoServer::activate()
{
    _adapter->activate();
}

std::vector<Seen>
EchoServer::seen() const
{
    return _recorder->seen();
}

std::vector<std::string>
EchoServer::operations() const
{
    std::vector<std::string> operations;
    for(const Seen& s : seen())
    {
        operations.push_back(s.operation);
    }
    return operations;
}

std::vector<Seen>
EchoServer::waitFor(size_t n) const
{
    return _recorder->waitFor(n);
}

#ifdef ICE_CPP11_MAPPING

namespace
{

// Sees the teardown begin: it asks the adapter "forward" whether it has read
// everything sent to it, with a ping over the loopback connection.
class TeardownWatch : public Ice::Instrumentation::CommunicatorObserver
{
public:
    bool waitBegun()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, caseAnswerTime, [this] { return _begun; });
    }

    std::shared_ptr<Ice::Instrumentation::InvocationObserver>
    getInvocationObserver(const std::shared_ptr<Ice::ObjectPrx>&, const std::string& operation,
                          const Ice::Context&) override
    {
        if(operation == "ice_ping")
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _begun = true;
            _changed.notify_all();
        }
        return nullptr;
    }

    std::shared_ptr<Ice::Instrumentation::Observer>
    getConnectionEstablishmentObserver(const std::shared_ptr<Ice::Endpoint>&, const std::string&) override
    {
        return nullptr;
    }
    std::shared_ptr<Ice::Instrumentation::Observer> getEndpointLookupObserver(const std::shared_ptr<Ice::Endpoint>&) override
    {
        return nullptr;
    }
    std::shared_ptr<Ice::Instrumentation::ConnectionObserver>
    getConnectionObserver(const std::shared_ptr<Ice::ConnectionInfo>&, const std::shared_ptr<Ice::Endpoint>&,
                          Ice::Instrumentation::ConnectionState,
                          const std::shared_ptr<Ice::Instrumentation::ConnectionObserver>&) override
    {
        return nullptr;
    }
    std::shared_ptr<Ice::Instrumentation::ThreadObserver>
    getThreadObserver(const std::string&, const std::string&, Ice::Instrumentation::ThreadState,
                      const std::shared_ptr<Ice::Instrumentation::ThreadObserver>&) override
    {
        return nullptr;
    }
    std::shared_ptr<Ice::Instrumentation::DispatchObserver> getDispatchObserver(const Ice::Current&, int) override
    {
        return nullptr;
    }
    void setObserverUpdater(const std::shared_ptr<Ice::Instrumentation::ObserverUpdater>&) override {}

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _begun = false;
};

Ice::InitializationData
watched(const Ice::PropertyDict& properties, const std::shared_ptr<TeardownWatch>& watch)
{
    Ice::InitializationData data = caseInitData(properties);
    data.observer = watch;
    return data;
}

}

class RoutedCase::Impl
{
public:
    explicit Impl(const Ice::PropertyDict& properties) :
        watch(std::make_shared<TeardownWatch>()), router(watched(properties, watch))
    {
        router.setOnewayFailureHandler([this](const std::shared_ptr<Ice::ObjectPrx>&, const std::string& operation,
                                              std::exception_ptr failure) {
            failures.add(operation + ": " + failureText(failure));
        });
    }

    void teardown() { bounded("the router's teardown", [this] { router.teardown(); }, caseAnswerTime); }
    bool waitTeardownBegun() const { return watch->waitBegun(); }
    Ice::CommunicatorPtr communicator() const { return router.communicator(); }

    Lines failures; // outlives the router, which reports to it
    const std::shared_ptr<TeardownWatch> watch;
    IceForward::InProcessRouter router;
};

#else

namespace
{

class OnewayReports : public IceForward::OnewayFailureHandler
{
public:
    explicit OnewayReports(Lines& failures) : _failures(failures) {}

    void onewayFailed(const Ice::ObjectPrx&, const std::string& operation, const Ice::Exception& failure) override
    {
        _failures.add(operation + ": " + failureText(failure));
    }

private:
    Lines& _failures;
};

}

// The C++98 build's RoutedClient, whose log fails the test on any call left unanswered.
class RoutedCase::Impl
{
public:
    explicit Impl(const Ice::PropertyDict& properties) : client(properties)
    {
        client.router().setOnewayFailureHandler(new OnewayReports(failures));
    }

    void teardown() { client.teardown(); }
    bool waitTeardownBegun() const { return client.log->waitFor("ice_ping", false, caseAnswerTime); }
    Ice::CommunicatorPtr communicator() const { return client.communicator; }

    Lines failures; // outlives the router, which reports to it
    RoutedClient client;
};

#endif

RoutedCase::RoutedCase(const Ice::PropertyDict& properties) : _impl(new Impl(properties))
{
}

RoutedCase::~RoutedCase()
{
    _impl->teardown();
}

Ice::CommunicatorPtr
RoutedCase::communicator() const
{
    return _impl->communicator();
}

Ice::ObjectPrxPtr
RoutedCase::proxy(const std::string& str) const
{
    return _impl->communicator()->stringToProxy(str);
}

IceForward::InProcessRouter&
RoutedCase::router()
{
#ifdef ICE_CPP11_MAPPING
    return _impl->router;
#else
    return _impl->client.router();
#endif
}

const Lines&
RoutedCase::onewayFailures() const
{
    return _impl->failures;
}

bool
RoutedCase::waitTeardownBegun() const
{
    return _impl->waitTeardownBegun();
}

void
RoutedCase::teardown()
{
    _impl->teardown();
}

namespace
{

#ifdef ICE_CPP11_MAPPING

class AsyncTwoway : public Twoway
{
public:
    AsyncTwoway(const std::shared_ptr<Ice::ObjectPrx>& target, const std::string& operation, bool waitSent)
    {
        auto sent = std::make_shared<std::promise<void>>();
        auto done = _done;
        auto ended = std::make_shared<std::promise<bool>>();
        _ended = ended->get_future();
        target->ice_invokeAsync(
            operation, Ice::OperationMode::Normal, encapsulated(),
            [done, ended](bool, std::vector<Ice::Byte>) {
                *done = true;
                ended->set_value(false);
            },
            [done, ended](std::exception_ptr failure) {
                *done = true;
                try
                {
                    std::rethrow_exception(failure);
                }
                catch(const Ice::LocalException&)
                {
                    ended->set_value(true);
                }
                catch(...)
                {
                    ended->set_value(false);
                }
            },
            [sent](bool) { sent->set_value(); });
        if(waitSent)
        {
            EXPECT_EQ(sent->get_future().wait_for(caseAnswerTime), std::future_status::ready) << operation << " unsent";
        }
    }

    bool completed() const override { return *_done; }

    bool endsWithLocalException() override
    {
        return _ended.wait_for(caseAnswerTime) == std::future_status::ready && _ended.get();
    }

private:

    const std::shared_ptr<std::atomic<bool>> _done = std::make_shared<std::atomic<bool>>(false);
    std::future<bool> _ended;
};

#else

class AsyncTwoway : public Twoway
{
public:
    AsyncTwoway(const Ice::ObjectPrx& target, const std::string& operation, bool waitSent) :
        _target(target), _result(target->begin_ice_invoke(operation, Ice::Normal, encapsulated()))
    {
        if(waitSent)
        {
            _result->waitForSent();
        }
    }

    bool completed() const override { return _result->isCompleted(); }

    // Its invocation gives up after the communicator's time-out.
    bool endsWithLocalException() override
    {
        std::vector<Ice::Byte> out;
        try
        {
            _target->end_ice_invoke(out, _result);
        }
        catch(const Ice::LocalException&)
        {
            return true;
        }
        catch(...)
        {
        }
        return false;
    }

private:

    const Ice::ObjectPrx _target;
    const Ice::AsyncResultPtr _result;
};

#endif

}

std::vector<std::shared_ptr<Twoway>>
send(const Ice::ObjectPrxPtr& target, const std::string& calls, const std::string& prefix, bool waitSent)
{
    std::vector<std::shared_ptr<Twoway>> twoways;
    const std::vector<Ice::Byte> params = encapsulated();
    std::vector<Ice::Byte> out;
    for(size_t i = 0; i < calls.size(); ++i)
    {
        const std::string name = prefix + std::to_string(i);
        if(calls[i] == 'o')
        {
            IceForward::onewayForwarded(target)->ice_invoke(name, Ice::ICE_ENUM(OperationMode, Normal), params, out);
        }
        else
        {
            twoways.push_back(std::make_shared<AsyncTwoway>(target, name, waitSent));
        }
    }
    return twoways;
}

namespace
{

class GivenCredentials
#ifndef ICE_CPP11_MAPPING
    : public IceForward::CredentialsProvider
#endif
{
public:
    GivenCredentials(const std::string& user, const std::string& password) : _user(user), _password(password) {}

#ifdef ICE_CPP11_MAPPING
    bool operator()(std::string& user, std::string& password) const
#else
    bool take(std::string& user, std::string& password) override
#endif
    {
        user = _user;
        password = _password;
        return true;
    }

private:
    const std::string _user;
    const std::string _password;
};

}

#ifdef ICE_CPP11_MAPPING
IceForward::CredentialsProvider
credentials(const std::string& user, const std::string& password)
{
    return GivenCredentials(user, password);
}
#else
IceForward::CredentialsProviderPtr
credentials(const std::string& user, const std::string& password)
{
    return new GivenCredentials(user, password);
}
#endif
