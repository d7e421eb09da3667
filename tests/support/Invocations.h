#ifndef INVOCATIONS_H
#define INVOCATIONS_H

// What a communicator's middleware invokes, as its observer sees it, and
// communicators whose calls give up when no answer comes.

#include <Ice/Ice.h>
#include <Ice/Instrumentation.h>
#include <IceUtil/Monitor.h>

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

// How long a test waits for an answer from the router: far more than any
// answer takes, even instrumented on a loaded machine, and far less than the
// test runner's time-out, so a request left unanswered fails the test at once.
const std::chrono::seconds answerTime(10);

// One invocation as the middleware started it.
struct Invocation
{
    Ice::Identity id;
    std::string facet;
    std::string operation;
    bool routed;     // through a router
    bool oneway;
    pid_t tid;       // the thread that started it
    bool ended;
    bool collocated; // dispatched in this process without a connection
    int port;        // the peer's port of the connection it went out on; 0: none yet
};

// Records every invocation. One that gets no answer within answerTime fails
// the running test, saying which one it was.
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

    void sentOn(size_t index, const Ice::ConnectionInfoPtr&);
    void collocated(size_t index);
    void failed(size_t index, const std::string& exception);
    void ended(size_t index);

private:
    std::vector<Invocation> _invocations;
};
typedef IceUtil::Handle<InvocationLog> InvocationLogPtr;

// A communicator like quietCommunicator() whose invocations time out after
// answerTime, logged by log (a new one if none is given); or what it is made
// with, for a router to make it.
Ice::InitializationData boundedInitData(const Ice::PropertyDict& properties = Ice::PropertyDict(),
                                        InvocationLogPtr log = 0);
Ice::CommunicatorPtr boundedCommunicator(const Ice::PropertyDict& properties = Ice::PropertyDict(),
                                         InvocationLogPtr log = 0);

#endif
