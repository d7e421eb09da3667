#ifndef REPORTING_OBSERVER_I_H
#define REPORTING_OBSERVER_I_H

#include <admission/ReportedConnections.h>

#include <Ice/Ice.h>
#include <Ice/Instrumentation.h>

#include <functional>
#include <memory>

namespace IceForward
{

// The communicator's observer: tells the reports of each connection the
// communicator opens, and invoked of each invocation it starts, and hands
// every call on to the program's own observer, if it gave one, as if it
// were the communicator's.
class ReportingObserverI : public Ice::Instrumentation::CommunicatorObserver
{
public:
    ReportingObserverI(const std::shared_ptr<ReportedConnections>&,
                       const Ice::Instrumentation::CommunicatorObserverPtr& program,
                       const std::function<void(const Ice::ObjectPrxPtr&)>& invoked);

    Ice::Instrumentation::ConnectionObserverPtr getConnectionObserver(
        const Ice::ConnectionInfoPtr&, const Ice::EndpointPtr&, Ice::Instrumentation::ConnectionState,
        const Ice::Instrumentation::ConnectionObserverPtr&) override;

    Ice::Instrumentation::ObserverPtr getConnectionEstablishmentObserver(const Ice::EndpointPtr&,
                                                                         const std::string&) override;
    Ice::Instrumentation::ObserverPtr getEndpointLookupObserver(const Ice::EndpointPtr&) override;
    Ice::Instrumentation::ThreadObserverPtr getThreadObserver(const std::string&, const std::string&,
                                                              Ice::Instrumentation::ThreadState,
                                                              const Ice::Instrumentation::ThreadObserverPtr&) override;
    Ice::Instrumentation::InvocationObserverPtr getInvocationObserver(const Ice::ObjectPrxPtr&, const std::string&,
                                                                       const Ice::Context&) override;
    Ice::Instrumentation::DispatchObserverPtr getDispatchObserver(const Ice::Current&, Ice::Int) override;
    void setObserverUpdater(const Ice::Instrumentation::ObserverUpdaterPtr&) override;

private:
    const std::shared_ptr<ReportedConnections> _reports;
    const Ice::Instrumentation::CommunicatorObserverPtr _program;
    const std::function<void(const Ice::ObjectPrxPtr&)> _invoked;
};

}

#endif
