#ifndef ROUTED_H
#define ROUTED_H

// A client communicator with the real router installed, and ways to see on
// which thread the client's middleware sends what.

#include <RouterI.h>
#include <Threads.h>

#include <Ice/Ice.h>
#include <Ice/Instrumentation.h>
#include <IceUtil/Monitor.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

pid_t currentTid();
// A thread that has ended can linger in /proc for a moment after its join.
bool waitGone(pid_t tid, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Threads present now that were not in before, once lingering ones are gone.
std::set<pid_t> newTasks(const std::set<pid_t>& before);

// Runs f on a thread of its own. If it has not returned within the limit the
// test program ends, so a hang fails the test instead of stalling the suite.
void bounded(const char* what, const std::function<void()>& f,
             std::chrono::seconds limit = std::chrono::seconds(60));

// One invocation as the client's middleware started it.
struct Invocation
{
    Ice::Identity id;
    std::string facet;
    std::string operation;
    bool routed;  // through a router
    bool oneway;
    pid_t tid;    // the thread that started it
    bool ended;
};

class InvocationLog : public Ice::Instrumentation::CommunicatorObserver, public IceUtil::Monitor<IceUtil::Mutex>
{
public:
    std::vector<Invocation> all() const;
    // The invocations of this operation, routed or not.
    std::vector<Invocation> find(const std::string& operation, bool routed) const;
    // Waits until an invocation of this operation, routed or not, was started.
    bool waitFor(const std::string& operation, bool routed,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    Ice::Instrumentation::InvocationObserverPtr getInvocationObserver(const Ice::ObjectPrx&, const std::string&,
                                                                       const Ice::Context&) override;
    Ice::Instrumentation::ObserverPtr getConnectionEstablishmentObserver(const Ice::EndpointPtr&,
                                                                         const std::string&) override;
    Ice::Instrumentation::ObserverPtr getEndpointLookupObserver(const Ice::EndpointPtr&) override;
    Ice::Instrumentation::ConnectionObserverPtr getConnectionObserver(
        const Ice::ConnectionInfoPtr&, const Ice::EndpointPtr&, Ice::Instrumentation::ConnectionState,
        const Ice::Instrumentation::ConnectionObserverPtr&) override;
    Ice::Instrumentation::ThreadObserverPtr getThreadObserver(const std::string&, const std::string&,
                                                              Ice::Instrumentation::ThreadState,
                                                              const Ice::Instrumentation::ThreadObserverPtr&) override;
    Ice::Instrumentation::DispatchObserverPtr getDispatchObserver(const Ice::Current&, Ice::Int) override;
    void setObserverUpdater(const Ice::Instrumentation::ObserverUpdaterPtr&) override;

    void ended(size_t index);

private:
    std::vector<Invocation> _invocations;
};
typedef IceUtil::Handle<InvocationLog> InvocationLogPtr;

// A client communicator with the router installed, taken down in start-up's
// order: the router's destroy, then the communicator's.
class RoutedClient
{
public:
    explicit RoutedClient(const Ice::PropertyDict& properties = Ice::PropertyDict(),
                          const InvocationLogPtr& log = 0);
    ~RoutedClient();

    // A proxy made after the router was installed, so routed through it.
    Ice::ObjectPrx proxy(const std::string& str) const { return communicator->stringToProxy(str); }
    Ice::RouterPrx routerProxy() const { return communicator->getDefaultRouter(); }
    // The endpoint routed requests go to, as the router names it.
    Ice::ObjectPrx clientProxy() const;

    void destroyRouter();

    Ice::CommunicatorPtr communicator;
    RouterIPtr router;

private:
    bool _routerDestroyed;
};

// An encapsulation holding an int and a string, as a generated proxy would send.
std::vector<Ice::Byte> encaps(const Ice::CommunicatorPtr&, Ice::Int, const std::string&);

Ice::Context context(const std::vector<std::pair<std::string, std::string>>&);

#endif
