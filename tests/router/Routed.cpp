#include <RecordingServer.h>
#include <Routed.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

pid_t
currentTid()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

namespace
{

bool
taskAlive(pid_t tid)
{
    struct stat st;
    return stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &st) == 0;
}

}

bool
waitGone(pid_t tid, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while(taskAlive(tid))
    {
        if(std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::set<pid_t>
newTasks(const std::set<pid_t>& before)
{
    std::set<pid_t> added;
    for(pid_t t : tasks())
    {
        if(!before.count(t) && !waitGone(t, std::chrono::milliseconds(500)))
        {
            added.insert(t);
        }
    }
    return added;
}

void
bounded(const char* what, const std::function<void()>& f, std::chrono::seconds limit)
{
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    std::exception_ptr failure;
    std::thread runner([&] {
        try
        {
            f();
        }
        catch(...)
        {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        cond.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        if(!cond.wait_for(lock, limit, [&] { return done; }))
        {
            fprintf(stderr, "%s did not return within %lld s\n", what, static_cast<long long>(limit.count()));
            fflush(stderr);
            _exit(3);
        }
    }
    runner.join();
    if(failure)
    {
        std::rethrow_exception(failure);
    }
}

namespace
{

class InvocationObserverI : public Ice::Instrumentation::InvocationObserver
{
public:
    InvocationObserverI(const InvocationLogPtr& log, size_t index) : _log(log), _index(index) {}

    void attach() override {}
    void detach() override { _log->ended(_index); }
    void failed(const std::string&) override {}
    void retried() override {}
    void userException() override {}
    Ice::Instrumentation::RemoteObserverPtr getRemoteObserver(const Ice::ConnectionInfoPtr&, const Ice::EndpointPtr&,
                                                              Ice::Int, Ice::Int) override
    {
        return 0;
    }
    Ice::Instrumentation::CollocatedObserverPtr getCollocatedObserver(const Ice::ObjectAdapterPtr&, Ice::Int,
                                                                      Ice::Int) override
    {
        return 0;
    }

private:
    const InvocationLogPtr _log;
    const size_t _index;
};

}

std::vector<Invocation>
InvocationLog::all() const
{
    Lock lock(*this);
    return _invocations;
}

std::vector<Invocation>
InvocationLog::find(const std::string& operation, bool routed) const
{
    std::vector<Invocation> result;
    for(const Invocation& i : all())
    {
        if(i.operation == operation && i.routed == routed)
        {
            result.push_back(i);
        }
    }
    return result;
}

bool
InvocationLog::waitFor(const std::string& operation, bool routed, std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while(find(operation, routed).empty())
    {
        if(std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

Ice::Instrumentation::InvocationObserverPtr
InvocationLog::getInvocationObserver(const Ice::ObjectPrx& prx, const std::string& operation, const Ice::Context&)
{
    size_t index;
    {
        Lock lock(*this);
        Invocation i = {prx->ice_getIdentity(), prx->ice_getFacet(), operation, prx->ice_getRouter() != 0,
                        prx->ice_isOneway(), currentTid(), false};
        index = _invocations.size();
        _invocations.push_back(i);
    }
    return new InvocationObserverI(this, index);
}

void
InvocationLog::ended(size_t index)
{
    Lock lock(*this);
    _invocations[index].ended = true;
}

Ice::Instrumentation::ObserverPtr
InvocationLog::getConnectionEstablishmentObserver(const Ice::EndpointPtr&, const std::string&)
{
    return 0;
}

Ice::Instrumentation::ObserverPtr
InvocationLog::getEndpointLookupObserver(const Ice::EndpointPtr&)
{
    return 0;
}

Ice::Instrumentation::ConnectionObserverPtr
InvocationLog::getConnectionObserver(const Ice::ConnectionInfoPtr&, const Ice::EndpointPtr&,
                                     Ice::Instrumentation::ConnectionState,
                                     const Ice::Instrumentation::ConnectionObserverPtr&)
{
    return 0;
}

Ice::Instrumentation::ThreadObserverPtr
InvocationLog::getThreadObserver(const std::string&, const std::string&, Ice::Instrumentation::ThreadState,
                                 const Ice::Instrumentation::ThreadObserverPtr&)
{
    return 0;
}

Ice::Instrumentation::DispatchObserverPtr
InvocationLog::getDispatchObserver(const Ice::Current&, Ice::Int)
{
    return 0;
}

void
InvocationLog::setObserverUpdater(const Ice::Instrumentation::ObserverUpdaterPtr&)
{
}

RoutedClient::RoutedClient(const Ice::PropertyDict& properties, const InvocationLogPtr& log) :
    communicator(quietCommunicator(properties, log)),
    _routerDestroyed(false)
{
    try
    {
        router = new RouterI(communicator);
    }
    catch(...)
    {
        communicator->destroy();
        throw;
    }
}

RoutedClient::~RoutedClient()
{
    destroyRouter();
    bounded("the communicator's destroy", [this] { communicator->destroy(); });
}

Ice::ObjectPrx
RoutedClient::clientProxy() const
{
    IceUtil::Optional<bool> hasRoutingTable;
    return routerProxy()->getClientProxy(hasRoutingTable);
}

void
RoutedClient::destroyRouter()
{
    if(!_routerDestroyed)
    {
        _routerDestroyed = true;
        bounded("the router's destroy", [this] { router->destroy(); });
    }
}

std::vector<Ice::Byte>
encaps(const Ice::CommunicatorPtr& communicator, Ice::Int n, const std::string& s)
{
    Ice::OutputStream out(communicator);
    out.startEncapsulation();
    out.write(n);
    out.write(s);
    out.endEncapsulation();
    std::vector<Ice::Byte> bytes;
    out.finished(bytes);
    return bytes;
}

Ice::Context
context(const std::vector<std::pair<std::string, std::string>>& entries)
{
    return Ice::Context(entries.begin(), entries.end());
}
