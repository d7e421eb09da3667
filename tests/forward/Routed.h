#ifndef ROUTED_H
#define ROUTED_H

// A client communicator with the real router installed, and ways to see on
// which thread the client's middleware sends what.

#include <Bounded.h>
#include <Invocations.h>
#include <InProcessRouterInternals.h>

#include <IceForward/InProcessRouter.h>
#include <Threads.h>

#include <Ice/Ice.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

// A thread that has ended can linger in /proc for a moment after its join.
bool waitGone(pid_t tid, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Threads present now that were not in before, once lingering ones are gone.
std::set<pid_t> newTasks(const std::set<pid_t>& before);

// bounded(), whose default limit leaves a call within f the time to give up
// on its own first.
void bounded(const char* what, const std::function<void()>& f,
             std::chrono::seconds limit = answerTime + std::chrono::seconds(5));

using namespace IceForward;

// A client communicator with the router installed, taken down by the
// router's teardown. Every invocation it makes, the router's own forwarding
// included, is logged and gives up after answerTime.
class RoutedClient
{
public:
    // log: the communicator's observer.
    explicit RoutedClient(const Ice::PropertyDict& properties = Ice::PropertyDict(),
                          const InvocationLogPtr& log = new InvocationLog);
    ~RoutedClient();

    // A proxy made after the router was installed, so routed through it.
    Ice::ObjectPrx proxy(const std::string& str) const { return communicator->stringToProxy(str); }
    Ice::RouterPrx routerProxy() const { return communicator->getDefaultRouter(); }
    // The endpoint routed requests go to, as the router names it.
    Ice::ObjectPrx clientProxy() const;

    // Only the router's last step: waits for the worker, leaving the
    // communicator as it is.
    void destroyRouter();
    // The router's whole teardown, bounded like the destructor's.
    void teardown();
    InProcessRouter& router() { return *_router; }

    const InvocationLogPtr log;

private:
    std::unique_ptr<InProcessRouter> _router;

public:
    const Ice::CommunicatorPtr communicator;
};

Ice::Context context(const std::vector<std::pair<std::string, std::string>>&);

// Holds the adapter's dispatch of a request named "hold" until opened, so
// that what is written after it stays unread in the loopback connection.
class HoldingLog : public InvocationLog
{
public:
    Ice::Instrumentation::DispatchObserverPtr getDispatchObserver(const Ice::Current&, Ice::Int) override;
    bool waitHolding();
    void open();

private:
    std::mutex _mutex;
    std::condition_variable _cond;
    bool _holding = false;
    bool _open = false;
};

// Holds the adapter's dispatch with a twoway "hold" to target, then sends
// count forwarded oneways behind it: the operations in the order sent, or
// none if the hold never began.
std::vector<std::string> holdThenSendOneways(const Ice::ObjectPrx& target, HoldingLog& log, int count = 20);

#endif
