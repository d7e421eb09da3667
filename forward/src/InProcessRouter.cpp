#include <Defaults.h>
#include <DescriptorLimit.h>
#include <InProcessRouterImpl.h>
#include <InProcessRouterInternals.h>

#include <Ice/Ice.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace IceForward
{

namespace
{

// How long the exit waits for a server to take part in closing a connection
// before it drops it: the configuration's close time-out, else its endpoint
// time-out. Without either, Ice would wait 60 s, far longer than a user
// waits for a closed window to go.
std::chrono::milliseconds
closeTimeout(const Ice::PropertiesPtr& properties)
{
    for(const char* key : closeTimeoutKeys)
    {
        if(!properties->getProperty(key).empty())
        {
            return std::chrono::milliseconds(properties->getPropertyAsInt(key));
        }
    }
    return std::chrono::milliseconds(1000);
}

}

// The threads the communicator starts, marked by its thread hook: the
// teardown, which waits for these threads, must not run on one of them.
class IceThreads
{
public:
    void started() { current = this; }
    void stopped() { current = nullptr; }
    bool runsHere() const { return current == this; }

private:
    static thread_local const IceThreads* current;
};

thread_local const IceThreads* IceThreads::current = nullptr;

namespace
{

// Why teardown() may not run on the calling thread, empty if it may;
// onIceThread: the thread is one of the communicator's own.
std::string
teardownRefusal(const RouterIPtr& router, bool onIceThread)
{
    if(router->onWorker())
    {
        return "IceForward::InProcessRouter::teardown() called on the router's worker (from a "
               "CredentialsProvider's take()?): the teardown waits for the worker, so it must be called from "
               "another thread";
    }
    if(onIceThread)
    {
        return "IceForward::InProcessRouter::teardown() called on a thread of Ice (a reply callback, a dispatch): "
               "the communicator's destroy waits for these threads, so it must be called from another thread, "
               "such as the main thread";
    }
    return std::string();
}

}

Ice::InitializationData
fromConfigFile(const std::string& configFile)
{
    Ice::InitializationData data;
    data.properties = Ice::createProperties();
    data.properties->load(configFile);
    return data;
}

InProcessRouter::Impl::Impl(Ice::StringSeq* args, const Ice::InitializationData& initData,
                            const Credentials& credentials) :
    _state(Installed)
{
    raiseDescriptorLimit();
    // The command line's Ice.* settings are read first, so that the
    // defaults hold for them too; the program's properties stay as given.
    Ice::InitializationData data = initData;
    Ice::StringSeq none;
    data.properties = Ice::createProperties(args ? *args : none, initData.properties);
    setRouterDefaults(data.properties, std::cerr);
    // Only an observer given here hears of the connections the communicator
    // opens, and of the proxy of each invocation.
    const std::shared_ptr<IdentityCollisions> collisions = std::make_shared<IdentityCollisions>();
    const AdmissionPtr admission = std::make_shared<Admission>(
        initData.observer, [collisions](const Ice::ObjectPrxPtr& proxy) { collisions->invoked(proxy); });
    data.observer = admission->observer();
    iceThreads = std::make_shared<IceThreads>();
    const std::shared_ptr<IceThreads> threads = iceThreads;
    hookThreads(data, [threads] { threads->started(); }, [threads] { threads->stopped(); });
    communicator = Ice::initialize(args ? *args : none, data);
    try
    {
        router = makeIceObject<RouterI>(communicator, credentials, admission, collisions);
        router->install(communicator);
    }
    catch(...)
    {
        // Nothing of a router that never came to be stays: its communicator
        // goes, with the adapter, its servants and the properties.
        try
        {
            communicator->destroy();
        }
        catch(...)
        {
            // The failure being reported is the one that matters.
        }
        throw;
    }
}

std::unique_ptr<InProcessRouter::Impl>
InProcessRouter::Impl::make(int& argc, char* argv[], const Ice::InitializationData& initData,
                            const Credentials& credentials)
{
    Ice::StringSeq args = Ice::argsToStringSeq(argc, argv);
    std::unique_ptr<Impl> impl(new Impl(&args, initData, credentials));
    Ice::stringSeqToArgs(args, argc, argv);
    return impl;
}

void
InProcessRouter::Impl::end(std::unique_ptr<Impl> impl) noexcept
{
    try
    {
        if(!impl || impl->tornDown())
        {
            return;
        }
        impl->warnOfOutstandingCalls();
        if(!impl->refusal().empty())
        {
            // This thread must return before the teardown can end.
            std::shared_ptr<Impl> shared(impl.release());
            std::thread([shared] {
                try
                {
                    shared->teardown();
                }
                catch(...)
                {
                }
            }).detach();
            return;
        }
        impl->teardown();
    }
    catch(...)
    {
        // Nobody is left to tell.
    }
}

void
InProcessRouter::Impl::warnOfOutstandingCalls() const
{
    const size_t outstanding = router->outstandingCalls();
    if(outstanding == 0)
    {
        return;
    }
    communicator->getLogger()->warning(
        "IceForward: the router is torn down by its destructor while " + std::to_string(outstanding) +
        (outstanding == 1 ? " call waits for its reply" : " calls wait for their replies") +
        ": a reply callback may still run, and reach what the program destroyed before the router "
        "(a window declared after it goes first). Call teardown() before the window goes, once the event loop "
        "has returned");
}

void
InProcessRouter::Impl::teardown()
{
    const std::string why = refusal();
    if(!why.empty())
    {
        throw std::logic_error(why);
    }
    {
        std::unique_lock<std::mutex> lock(_mutex);
        if(_state != Installed)
        {
            // A second caller must not find the communicator still alive.
            _ended.wait(lock, [this] { return _state == TornDown; });
            return;
        }
        _state = TearingDown;
    }
    std::exception_ptr failure;
    try
    {
        runSteps();
    }
    catch(...)
    {
        failure = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _state = TornDown;
    }
    _ended.notify_all();
    if(failure)
    {
        std::rethrow_exception(failure);
    }
}

bool
InProcessRouter::Impl::tornDown()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _state == TornDown;
}

void
InProcessRouter::Impl::runSteps()
{
    std::exception_ptr failure;
    auto step = [&failure](const std::function<void()>& run) {
        try
        {
            run();
        }
        catch(...)
        {
            if(!failure)
            {
                failure = std::current_exception();
            }
        }
    };

    // The calls the router has taken are forwarded first, within the close
    // bound, which holds for the whole teardown. The worker may then still be
    // blocked in a send, to a server that never accepts the connection or
    // never reads. The communicator's destroy aborts that send and waits for
    // every routed call to be answered, which the stopped worker does for
    // the calls it will not forward; only then is the worker waited for.
    const Deadline deadline(closeTimeout(communicator->getProperties()));
    step([this, &deadline] { router->shutdown(deadline); });
    step([this] { communicator->destroy(); });
    step([this] { router->destroy(); });

    if(failure)
    {
        std::rethrow_exception(failure);
    }
}

RouterIPtr
InProcessRouterInternals::servant(const InProcessRouter& router)
{
    return router._impl->router;
}

InProcessRouter::~InProcessRouter()
{
    Impl::end(std::move(_impl));
}

InProcessRouter::InProcessRouter(InProcessRouter&& other) noexcept : _impl(std::move(other._impl))
{
}

InProcessRouter&
InProcessRouter::operator=(InProcessRouter&& other) noexcept
{
    if(this != &other)
    {
        Impl::end(std::move(_impl));
        _impl = std::move(other._impl);
    }
    return *this;
}

UpstreamLogin
InProcessRouter::upstreamLogin() const
{
    return _impl ? _impl->router->upstreamLogin() : UpstreamLogin::None;
}

Ice::RouterPrxPtr
InProcessRouter::upstream() const
{
    return _impl ? _impl->router->upstream() : Ice::RouterPrxPtr();
}

const Ice::CommunicatorPtr&
InProcessRouter::communicator() const
{
    static const Ice::CommunicatorPtr none;
    return _impl ? _impl->communicator : none;
}

std::string
InProcessRouter::Impl::refusal() const
{
    return teardownRefusal(router, iceThreads->runsHere());
}

void
InProcessRouter::Impl::setOnewayFailures(Impl* router, const OnewayFailuresPtr& oneways)
{
    if(!router)
    {
        // A handler that is never called would lose the failures unseen.
        throw std::logic_error("IceForward::InProcessRouter::setOnewayFailureHandler() called on a router that "
                               "was moved from: it holds no router");
    }
    router->router->setOnewayFailures(oneways);
}

void
InProcessRouter::teardown()
{
    if(_impl)
    {
        _impl->teardown();
    }
}

}
