#include <admission/Admission.h>
#include <admission/DoorKeeper.h>
#include <admission/OwnConnections.h>
#include <admission/OwnSockets.h>
#include <admission/PeerCheckI.h>
#include <admission/ReportingObserverI.h>
#include <mapping/Mapping.h>

#include <iterator>
#include <set>

namespace IceForward
{

Admission::Admission(const Ice::Instrumentation::CommunicatorObserverPtr& program,
                     const std::function<void(const Ice::ObjectPrxPtr&)>& invoked) :
    // A socket held before now, as one inherited, may be another process's too.
    _own(std::make_shared<OwnSockets>()),
    _reports(std::make_shared<ReportedConnections>()),
    _observer(makeIceObject<ReportingObserverI>(_reports, program, invoked)),
    _connections(std::make_shared<OwnConnections>(_own, _reports))
{
}

Admission::~Admission()
{
    stop();
}

Ice::ObjectPtr
Admission::checked(const Ice::ObjectPtr& servant) const
{
    return makeIceObject<PeerCheckI>(servant, _connections);
}

void
Admission::guard(const Ice::ObjectAdapterPtr& adapter, const Ice::ACM& acm)
{
    _connections->manageAs(acm);
    _door = std::make_shared<DoorKeeper>(adapter, _own, _reports);
}

void
Admission::stopListening()
{
    if(_door)
    {
        _door->stopListening();
    }
}

void
Admission::stop()
{
    if(_door)
    {
        _door->stop();
    }
}

void
Admission::dropOpened(int ownPort) const
{
    std::set<TcpEnds> open = _reports->openNow();
    TcpEnds own;
    tcpEnds("127.0.0.1", 0, "127.0.0.1", ownPort, own);
    for(auto p = open.begin(); p != open.end();)
    {
        // The loopback connections close in this process, and a program's
        // call still on one must end as the destroy ends it.
        p = p->remoteAddress == own.remoteAddress && p->remotePort == ownPort ? open.erase(p) : std::next(p);
    }
    if(!open.empty())
    {
        shutDownEach(*_own, [&open](const TcpEnds& ends) { return open.count(ends) != 0; });
    }
}

}
