#include <Encapsulated.h>
#include <RecordingServer.h>
#include <Routed.h>

#include <IceForward/Forwarding.h>

#include <gtest/gtest.h>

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
        if(!before.count(t) && !waitGone(t, std::chrono::milliseconds(500)))
        {
            added.insert(t);
        }
    }
    return added;
}

RoutedClient::RoutedClient(const Ice::PropertyDict& properties, const InvocationLogPtr& l) :
    log(l),
    _router(new InProcessRouter(boundedInitData(properties, log))),
    communicator(_router->communicator())
{
}

RoutedClient::~RoutedClient()
{
    teardown();
}

void
RoutedClient::teardown()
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

Ice::Instrumentation::DispatchObserverPtr
HoldingLog::getDispatchObserver(const Ice::Current& current, Ice::Int)
{
    if(current.operation == "hold")
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _holding = true;
        _cond.notify_all();
        _cond.wait(lock, [this] { return _open; });
    }
    return 0;
}

bool
HoldingLog::waitHolding()
{
    std::unique_lock<std::mutex> lock(_mutex);
    return _cond.wait_for(lock, answerTime, [this] { return _holding; });
}

void
HoldingLog::open()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _open = true;
    _cond.notify_all();
}

std::vector<std::string>
holdThenSendOneways(const Ice::ObjectPrx& target, HoldingLog& log, int count)
{
    target->begin_ice_invoke("hold", Ice::Normal, encapsulated());
    if(!log.waitHolding())
    {
        return {};
    }
    std::vector<std::string> sent = {"hold"};
    std::vector<Ice::Byte> out;
    for(int i = 0; i < count; ++i)
    {
        sent.push_back("c" + std::to_string(i));
        IceForward::onewayForwarded(target)->ice_invoke(sent.back(), Ice::Normal, encapsulated(), out);
    }
    return sent;
}
