#include <admission/AdmissionRule.h>
#include <admission/OwnConnections.h>
#include <admission/TcpEnds.h>
#include <mapping/Mapping.h>

#include <utility>

namespace IceForward
{

namespace
{

bool
openedBy(const OwnSockets& own, const ReportedConnections& reports, const Ice::ConnectionPtr& con)
{
    const Ice::ConnectionInfoPtr info = con->getInfo();
    TcpEnds ends;
    // Ice reports its own connection before it sends anything on it: no wait.
    return info->incoming && tcpEnds(info, ends) && peerIsOwn(ends, own, reports, std::chrono::milliseconds(0));
}

}

bool
OwnConnections::admits(const Ice::ConnectionPtr& con)
{
    if(!con)
    {
        return false; // a collocated call: not what this adapter serves
    }
    // The connection this dispatch thread admitted last, most often the
    // one of this request too: no lock for it. Held, so that its address
    // is never another connection's.
    thread_local std::pair<const OwnConnections*, Ice::ConnectionPtr> last;
    if(last.first == this && last.second == con)
    {
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if(_admitted.count(con))
        {
            last = std::make_pair(this, con);
            return true;
        }
    }

    bool own = false;
    try
    {
        own = openedBy(*_own, *_reports, con);
    }
    catch(const Ice::Exception&)
    {
        // The connection is already gone: nothing to admit.
    }
    if(!own)
    {
        con->close(Ice::ICE_SCOPED_ENUM(ConnectionClose, Forcefully));
        return false;
    }

    {
        std::lock_guard<std::mutex> lock(_mutex);
        _admitted.insert(con);
    }
    last = std::make_pair(this, con);
    // Outside the lock: a connection that has closed meanwhile calls back at once.
    const OwnConnectionsPtr self = shared_from_this();
    onClose(con, [self](const Ice::ConnectionPtr& closed) { self->forget(closed); });
    // The adapter monitors no connection of its own accord (see RouterI).
    con->setACM(_acm.timeout, _acm.close, _acm.heartbeat);
    return true;
}

void
OwnConnections::forget(const Ice::ConnectionPtr& con)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _admitted.erase(con);
}

}
