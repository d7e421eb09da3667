#include <admission/ReportingObserverI.h>
#include <mapping/Mapping.h>

#include <atomic>

namespace IceForward
{

namespace
{

// The TCP port a connection to the endpoint goes to, 0 if it is no plain TCP endpoint.
int
tcpPort(const Ice::EndpointPtr& endpoint)
{
    if(!endpoint)
    {
        return 0;
    }
    const Ice::EndpointInfoPtr info = endpoint->getInfo();
    // Only looked at while info holds it.
    const Ice::TCPEndpointInfo* tcp = dynamic_cast<const Ice::TCPEndpointInfo*>(info.get());
    return tcp ? tcp->port : 0;
}

// An incoming connection is reported validated and held before the
// middleware activates it: only then does it read what the connection sent.
bool
beforeReading(Ice::Instrumentation::ConnectionState state)
{
    return state == Ice::Instrumentation::ICE_ENUM(ConnectionState, ConnectionStateValidating) ||
           state == Ice::Instrumentation::ICE_ENUM(ConnectionState, ConnectionStateHolding);
}

// The ends of an accepted connection whose peer is gone already (reset,
// often by the validation the middleware sent to a peer that had closed):
// its remote end 0, since the kernel no longer names it. What it sent
// before is still there for the middleware to read.
bool
peerGone(const Ice::ConnectionInfoPtr& info, TcpEnds& ends)
{
    const Ice::IPConnectionInfo* ip = dynamic_cast<const Ice::IPConnectionInfo*>(info.get());
    if(!ip || !ip->remoteAddress.empty() || !ipv4Address(ip->localAddress, ends.localAddress))
    {
        return false;
    }
    ends.localPort = ip->localPort;
    ends.remoteAddress = 0;
    ends.remotePort = 0;
    return true;
}

// Tells the reports how long the middleware establishes a connection to a
// port: from before its connect up to the validation read, which a busy
// client thread may hold up. Hands everything on to the program's observer.
class EstablishmentObserverI : public Ice::Instrumentation::Observer
{
public:
    EstablishmentObserverI(const std::shared_ptr<ReportedConnections>& reports, int port,
                           const Ice::Instrumentation::ObserverPtr& program) :
        _reports(reports),
        _port(port),
        _program(program),
        _attached(false)
    {
    }

    ~EstablishmentObserverI() override { end(); }

    void attach() override
    {
        if(!_attached.exchange(true))
        {
            _reports->establishing(_port);
        }
        if(_program)
        {
            _program->attach();
        }
    }

    void detach() override
    {
        end();
        if(_program)
        {
            _program->detach();
        }
    }

    void failed(const std::string& exceptionName) override
    {
        if(_program)
        {
            _program->failed(exceptionName);
        }
    }

private:
    void end()
    {
        if(_attached.exchange(false))
        {
            _reports->established(_port);
        }
    }

    const std::shared_ptr<ReportedConnections> _reports;
    const int _port;
    const Ice::Instrumentation::ObserverPtr _program;
    std::atomic<bool> _attached;
};

}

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
    else if(info && info->incoming && beforeReading(state) && (tcpEnds(info, ends) || peerGone(info, ends)))
    {
        // On the thread that accepted it, which reads from it only once this returns.
        _reports->arrived(ends);
    }
    else if(info && info->incoming &&
            state != Ice::Instrumentation::ICE_ENUM(ConnectionState, ConnectionStateClosing) &&
            state != Ice::Instrumentation::ICE_ENUM(ConnectionState, ConnectionStateClosed) && tcpEnds(info, ends))
    {
        _reports->accepted(ends);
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
    Ice::Instrumentation::ObserverPtr program;
    if(_program)
    {
        program = _program->getConnectionEstablishmentObserver(endpoint, text);
    }
    const int port = tcpPort(endpoint);
    if(port == 0)
    {
        return program;
    }
    return makeIceObject<EstablishmentObserverI>(_reports, port, program);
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
    // The updater goes to the program alone; nothing here asks Ice to refresh its observers.
    if(_program)
    {
        _program->setObserverUpdater(updater);
    }
}

}
