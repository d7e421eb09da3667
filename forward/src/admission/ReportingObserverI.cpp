#include <admission/ReportingObserverI.h>

namespace IceForward
{

ReportingObserverI::ReportingObserverI(const std::shared_ptr<ReportedConnections>& reports,
                                       const Ice::Instrumentation::CommunicatorObserverPtr& program,
                                       const std::function<void(const Ice::ObjectPrxPtr&)>& invoked) :
    _reports(reports),
    _program(program),
    _invoked(invoked)
{
}

Ice::Instrumentation::ConnectionObserverPtr
ReportingObserverI::getConnectionObserver(const Ice::ConnectionInfoPtr& info, const Ice::EndpointPtr& endpoint,
                                          Ice::Instrumentation::ConnectionState state,
                                          const Ice::Instrumentation::ConnectionObserverPtr& old)
{
    // Called at each change of a connection's state, from the first one
    // after its validation up to its close.
    TcpEnds ends;
    if(info && !info->incoming && tcpEnds(info, ends))
    {
        if(state == Ice::Instrumentation::ICE_ENUM(ConnectionState, ConnectionStateClosed))
        {
            _reports->closed(ends);
        }
        else
        {
            _reports->opened(ends);
        }
    }
    else if(info && info->incoming &&
            state != Ice::Instrumentation::ICE_ENUM(ConnectionState, ConnectionStateClosing) &&
            state != Ice::Instrumentation::ICE_ENUM(ConnectionState, ConnectionStateClosed))
    {
        _reports->accepted();
    }
    if(!_program)
    {
        return nullptr;
    }
    return _program->getConnectionObserver(info, endpoint, state, old);
}

Ice::Instrumentation::ObserverPtr
ReportingObserverI::getConnectionEstablishmentObserver(const Ice::EndpointPtr& endpoint, const std::string& text)
{
    if(!_program)
    {
        return nullptr;
    }
    return _program->getConnectionEstablishmentObserver(endpoint, text);
}

Ice::Instrumentation::ObserverPtr
ReportingObserverI::getEndpointLookupObserver(const Ice::EndpointPtr& endpoint)
{
    if(!_program)
    {
        return nullptr;
    }
    return _program->getEndpointLookupObserver(endpoint);
}

Ice::Instrumentation::ThreadObserverPtr
ReportingObserverI::getThreadObserver(const std::string& parent, const std::string& id,
                                      Ice::Instrumentation::ThreadState state,
                                      const Ice::Instrumentation::ThreadObserverPtr& old)
{
    if(!_program)
    {
        return nullptr;
    }
    return _program->getThreadObserver(parent, id, state, old);
}

Ice::Instrumentation::InvocationObserverPtr
ReportingObserverI::getInvocationObserver(const Ice::ObjectPrxPtr& proxy, const std::string& operation,
                                          const Ice::Context& context)
{
    if(_invoked)
    {
        _invoked(proxy);
    }
    if(!_program)
    {
        return nullptr;
    }
    return _program->getInvocationObserver(proxy, operation, context);
}

Ice::Instrumentation::DispatchObserverPtr
ReportingObserverI::getDispatchObserver(const Ice::Current& current, Ice::Int size)
{
    if(!_program)
    {
        return nullptr;
    }
    return _program->getDispatchObserver(current, size);
}

void
ReportingObserverI::setObserverUpdater(const Ice::Instrumentation::ObserverUpdaterPtr& updater)
{
    if(_program)
    {
        _program->setObserverUpdater(updater);
    }
}

}
