/*
 * Gives the router tests a client communicator whose calls go through the in-process router, and
 * helpers that turn a lingering thread or call into a test result. The thread checks poll
 * /proc/self/task, so they see the middleware's threads as well as the test's own. The teardown
 * and destroyRouter both run under bounded, on a separate thread, and a hang there ends the whole
 * process with status 3.
 */
#include <RecordingServer.h>
#include <Routed.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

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
        // Each new thread that stays costs up to 500 ms here, and only those still alive after
        // that are reported.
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
            // Written before done is set and read only after the join, so the caller needs no lock
            // to see it.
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
            // The test's failures so far are still in our buffer.
            fflush(stdout);
            fprintf(stderr, "%s did not return within %lld s\n", what, static_cast<long long>(limit.count()));
            fflush(stderr);
            // Returning is no option: the runner may still use f and the locals here, and
            // destroying a joinable std::thread calls std::terminate.
            _exit(3);
        }
    }
    runner.join();
    if(failure)
    {
        std::rethrow_exception(failure);
    }
}

// Members are initialised in the order the header declares them: log goes into the router, which
// then supplies communicator.
RoutedClient::RoutedClient(const Ice::PropertyDict& properties) :
    log(new InvocationLog),
    _router(new InProcessRouter(boundedInitData(properties, log))),
    communicator(_router->communicator())
{
}

RoutedClient::~RoutedClient()
{
    // A request the router left unanswered keeps the destroy waiting for
    // ever; once the test has failed, most likely on that request, waiting
    // long tells nothing more.
    bounded("the router's teardown", [this] { _router->teardown(); },
            ::testing::Test::HasFailure() ? std::chrono::seconds(2) : answerTime + std::chrono::seconds(5));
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
    bounded("the router's destroy", [this] { IceForward::InProcessRouterInternals::servant(*_router)->destroy(); });
}

Ice::Context
context(const std::vector<std::pair<std::string, std::string>>& entries)
{
    return Ice::Context(entries.begin(), entries.end());
}
