#include <Internals.h>

#include <Ice/Ice.h>

#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <exception>
#include <functional>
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

bool
inIce(void* frame)
{
    Dl_info info;
    if(!dladdr(frame, &info) || !info.dli_fname)
    {
        return false;
    }
    const char* name = strrchr(info.dli_fname, '/');
    name = name ? name + 1 : info.dli_fname;
    return strncmp(name, "libIce.", 7) == 0 || strncmp(name, "libIce++11.", 11) == 0;
}

// Whether the calling thread runs code of the middleware's below ours: a
// reply callback, a dispatch, a close callback. Ice gives no way to ask
// which threads are its own, and the communicator is made before the
// router, so the stack is looked at. A thread the program started with
// IceUtil::Thread has one frame of libIce at its base, the start; a thread
// of Ice's pools has several, the pool's loop and the call into the program.
bool
calledFromIce()
{
    void* frames[1024];
    const int count = backtrace(frames, 1024);
    int inside = 0;
    for(int i = 0; i < count; ++i)
    {
        if(inIce(frames[i]) && ++inside == 2)
        {
            return true;
        }
    }
    return false;
}

}

std::string
teardownRefusal(const RouterIPtr& router)
{
    if(router->onWorker())
    {
        return "IceForward::InProcessRouter::teardown() called on the router's worker (from a "
               "CredentialsProvider's take()?): the teardown waits for the worker, so it must be called from "
               "another thread";
    }
    if(calledFromIce())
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
    Impl(const Ice::CommunicatorPtr& c, const CredentialsProviderPtr& credentials) :
        communicator(c),
        router(new RouterI(c, credentials)),
        state(Installed)
    {
    }

    void teardown();
    bool tornDown();

    const Ice::CommunicatorPtr communicator;
    const RouterIPtr router;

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

void
InProcessRouter::Impl::teardown()
{
    const std::string refusal = teardownRefusal(router);
    if(!refusal.empty())
    {
        throw std::logic_error(refusal);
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

    // The worker may be blocked in a send, to a server that never accepts
    // the connection or never reads. The communicator's destroy aborts that
    // send and waits for every routed call to be answered, which the stopped
    // worker does for the calls it will not forward; only then is the worker
    // waited for.
    step([this] { router->shutdown(closeTimeout(communicator->getProperties())); });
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

InProcessRouter::InProcessRouter(const Ice::CommunicatorPtr& communicator,
                                 const CredentialsProviderPtr& credentials) :
    _impl(new Impl(communicator, credentials))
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
        if(!teardownRefusal(_impl->router).empty())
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

Ice::RouterPrx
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
InProcessRouter::teardown()
{
    _impl->teardown();
}

}
