/*
 * Keeps a list of the calls a communicator makes and turns a timed-out call into a test failure.
 * Ice asks the log for an observer as each invocation starts; the log appends an entry and returns
 * an observer that carries the entry's index. That observer reports the connection, failure and
 * end back to the log, which updates the entry under its monitor. Entries are never removed, so an
 * index stays valid while tests read copies from other threads.
 */
#include <Invocations.h>
#include <RecordingServer.h>
#include <Threads.h>

#include <gtest/gtest.h>

#include <thread>

namespace
{

// Holds an index rather than a reference to the entry, because the vector may move its entries as
// it grows. The handle keeps the log alive as long as an observer still reports to it.
class InvocationObserverI : public Ice::Instrumentation::InvocationObserver
{
public:
    InvocationObserverI(const InvocationLogPtr& log, size_t index) : _log(log), _index(index) {}

    void attach() override {}
    void detach() override { _log->ended(_index); }
    void failed(const std::string& exception) override { _log->failed(_index, exception); }
    void retried() override {}
    void userException() override {}
    Ice::Instrumentation::RemoteObserverPtr getRemoteObserver(const Ice::ConnectionInfoPtr& info,
                                                              const Ice::EndpointPtr&, Ice::Int, Ice::Int) override
    {
        _log->sentOn(_index, info);
        // No remote observer is needed: the connection's details are already recorded.
        return 0;
    }
    Ice::Instrumentation::CollocatedObserverPtr getCollocatedObserver(const Ice::ObjectAdapterPtr&, Ice::Int,
                                                                      Ice::Int) override
    {
        _log->collocated(_index);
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
    // Returns a copy made under the lock, so callers can go through it while other threads add
    // invocations.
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
    // Looks at the whole log each time, so an invocation started before this call satisfies it at
    // once. It only has to have started, not ended.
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
        // The index is read and the entry appended under one lock. Otherwise two threads starting
        // calls together could get the same index and update each other's entry.
        Lock lock(*this);
        Invocation i = {prx->ice_getIdentity(), prx->ice_getFacet(), operation, prx->ice_getRouter() != 0,
                        prx->ice_isOneway(), currentTid(), false, false, 0};
        index = _invocations.size();
        _invocations.push_back(i);
    }
    return new InvocationObserverI(this, index);
}

void
InvocationLog::sentOn(size_t index, const Ice::ConnectionInfoPtr& info)
{
    Ice::ConnectionInfoPtr ip = info;
    // Unwraps nested connection information until it reaches the IP layer, which has the port. If
    // there is none, the port becomes -1, distinct from the initial 0.
    while(ip && !Ice::IPConnectionInfoPtr::dynamicCast(ip))
    {
        ip = ip->underlying; // ssl runs over tcp
    }
    Lock lock(*this);
    _invocations[index].port = ip ? Ice::IPConnectionInfoPtr::dynamicCast(ip)->remotePort : -1;
}

void
InvocationLog::collocated(size_t index)
{
    Lock lock(*this);
    _invocations[index].collocated = true;
}

void
InvocationLog::failed(size_t index, const std::string& exception)
{
    static const std::string timedOut = Ice::InvocationTimeoutException(__FILE__, __LINE__).ice_id();
    // Other failures are left to the test, which may expect them; only a time-out is reported
    // here.
    if(exception != timedOut)
    {
        return;
    }
    Invocation i;
    {
        // Copies the entry so that the failure is reported without holding the log's lock.
        Lock lock(*this);
        i = _invocations[index];
    }
    // ADD_FAILURE marks the test as failed but does not return from it, so the caller still gets
    // its exception.
    ADD_FAILURE() << "no answer within " << answerTime.count() << " s to " << i.operation << " on \""
                  << Ice::identityToString(i.id) << (i.facet.empty() ? "" : " -f " + i.facet) << "\""
                  << (i.routed ? ", sent through the router" : "");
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
    // A null observer tells Ice not to observe this; the same holds for the other getters below
    // that return 0.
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

Ice::InitializationData
boundedInitData(const Ice::PropertyDict& properties, InvocationLogPtr log)
{
    Ice::PropertyDict bounded = properties;
    // Replaces any value the caller gave. Ice takes milliseconds, so an answerTime of 10 s becomes
    // "10000".
    bounded["Ice.Default.InvocationTimeout"] =
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(answerTime).count());
    // Without a log from the caller a new one is made, so that time-outs still fail the test.
    return quietInitData(bounded, log ? log : new InvocationLog);
}

Ice::CommunicatorPtr
boundedCommunicator(const Ice::PropertyDict& properties, InvocationLogPtr log)
{
    return Ice::initialize(boundedInitData(properties, log));
}
