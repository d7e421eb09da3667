#include <Defaults.h>
#include <Internals.h>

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
IceUtil::Time
closeTimeout(const Ice::PropertiesPtr& properties)
{
    const char* const bounds[] = {"Ice.Override.CloseTimeout", "Ice.Override.Timeout", "Ice.Default.Timeout"};
    for(const char* key : bounds)
    {
        if(!properties->getProperty(key).empty())
        {
            return IceUtil::Time::milliSeconds(properties->getPropertyAsInt(key));
        }
    }
    return IceUtil::Time::milliSeconds(1000);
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

#ifdef ICE_CPP11_MAPPING
// The communicator's hook marks its threads, passing the news on to the
// program's own hook.
void
hookThreads(Ice::InitializationData& data, const std::shared_ptr<IceThreads>& threads)
{
    const std::function<void()> start = data.threadStart;
    const std::function<void()> stop = data.threadStop;
    data.threadStart = [threads, start] {
        threads->started();
        if(start)
        {
            start();
        }
    };
    data.threadStop = [threads, stop] {
        if(stop)
        {
            stop();
        }
        threads->stopped();
    };
}
#else
class ThreadHookI : public Ice::ThreadNotification
{
public:
    ThreadHookI(const std::shared_ptr<IceThreads>& threads, const Ice::ThreadNotificationPtr& next) :
        _threads(threads),
        _next(next)
    {
    }

    void start() override
    {
        _threads->started();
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
        _threads->stopped();
    }

private:
    const std::shared_ptr<IceThreads> _threads;
    const Ice::ThreadNotificationPtr _next;
};

void
hookThreads(Ice::InitializationData& data, const std::shared_ptr<IceThreads>& threads)
{
    data.threadHook = new ThreadHookI(threads, data.threadHook);
}
#endif

}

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

// Hidden like every internal: the class it belongs to is exported.
class __attribute__((visibility("hidden"))) InProcessRouter::Impl
{
public:
    Impl(int* argc, char* argv[], const Ice::InitializationData&, const CredentialsProviderPtr&);

    void teardown();
    bool tornDown();
    std::string refusal() const { return teardownRefusal(router, iceThreads->runsHere()); }

    std::shared_ptr<IceThreads> iceThreads;
    Ice::CommunicatorPtr communicator;
    RouterIPtr router;

private:
    enum State
    {
        Installed,
        TearingDown,
        TornDown
    };

    void runSteps();

    std::mutex mutex;
    std::condition_variable ended;
    State state;
};

InProcessRouter::Impl::Impl(int* argc, char* argv[], const Ice::InitializationData& initData,
                            const CredentialsProviderPtr& credentials) :
    state(Installed)
{
    // The command line's Ice.* settings are read first, so that the
    // defaults hold for them too; the program's properties stay as given.
    Ice::InitializationData data = initData;
    Ice::StringSeq none;
    data.properties = argc ? Ice::createProperties(*argc, argv, initData.properties)
                           : Ice::createProperties(none, initData.properties);
    setRouterDefaults(data.properties, std::cerr);
    // Only an observer given here hears of the connections the communicator opens.
    AdmissionPtr admission = new Admission(initData.observer);
    data.observer = admission->observer();
    iceThreads = std::make_shared<IceThreads>();
    hookThreads(data, iceThreads);
    communicator = argc ? Ice::initialize(*argc, argv, data) : Ice::initialize(data);
    try
    {
        router = ICE_MAKE_SHARED(RouterI, communicator, credentials, admission);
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

void
InProcessRouter::Impl::teardown()
{
    const std::string why = refusal();
    if(!why.empty())
    {
        throw std::logic_error(why);
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        if(state != Installed)
        {
            // A second caller must not find the communicator still alive.
            ended.wait(lock, [this] { return state == TornDown; });
            return;
        }
        state = TearingDown;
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
        std::lock_guard<std::mutex> lock(mutex);
        state = TornDown;
    }
    ended.notify_all();
    if(failure)
    {
        std::rethrow_exception(failure);
    }
}

bool
InProcessRouter::Impl::tornDown()
{
    std::lock_guard<std::mutex> lock(mutex);
    return state == TornDown;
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

InProcessRouter::InProcessRouter(int& argc, char* argv[], const Ice::InitializationData& initData,
                                 const CredentialsProviderPtr& credentials) :
    _impl(new Impl(&argc, argv, initData, credentials))
{
}

InProcessRouter::InProcessRouter(const Ice::InitializationData& initData, const CredentialsProviderPtr& credentials) :
    _impl(new Impl(nullptr, nullptr, initData, credentials))
{
}

InProcessRouter::~InProcessRouter()
{
    try
    {
        if(_impl->tornDown())
        {
            return;
        }
        if(!_impl->refusal().empty())
        {
            // This thread must return before the teardown can end.
            std::shared_ptr<Impl> impl(_impl.release());
            std::thread([impl] {
                try
                {
                    impl->teardown();
                }
                catch(...)
                {
                }
            }).detach();
            return;
        }
        _impl->teardown();
    }
    catch(...)
    {
        // Nobody is left to tell.
    }
}

UpstreamLogin
InProcessRouter::upstreamLogin() const
{
    return _impl->router->upstreamLogin();
}

Ice::RouterPrxPtr
InProcessRouter::upstream() const
{
    return _impl->router->upstream();
}

const Ice::CommunicatorPtr&
InProcessRouter::communicator() const
{
    return _impl->communicator;
}

void
InProcessRouter::setOnewayFailureHandler(const OnewayFailureHandlerPtr& handler)
{
    _impl->router->setOnewayFailureHandler(handler);
}

void
InProcessRouter::teardown()
{
    _impl->teardown();
}

}
