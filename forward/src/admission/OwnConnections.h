#ifndef OWN_CONNECTIONS_H
#define OWN_CONNECTIONS_H

#include <admission/OwnSockets.h>
#include <admission/ReportedConnections.h>

#include <Ice/Ice.h>

#include <memory>
#include <mutex>
#include <set>

namespace IceForward
{

// Which connections to the adapter "forward" this communicator opened
// itself: the second line behind the door keeper, on the same rule, for
// whatever reaches a servant. Each connection is judged once, on its first
// request.
class OwnConnections : public std::enable_shared_from_this<OwnConnections>
{
public:
    // own: the sockets of this process that may be a connection's other end;
    // reports: the connections the communicator opened.
    OwnConnections(const std::shared_ptr<const OwnSockets>& own,
                   const std::shared_ptr<const ReportedConnections>& reports) :
        _own(own),
        _reports(reports)
    {
    }

    // True if the other end of con is a connection this communicator opened.
    // A connection that is not is closed; so is one whose owner can't be
    // established.
    bool admits(const Ice::ConnectionPtr& con);

    void forget(const Ice::ConnectionPtr&);

    // The connection management each admitted connection gets. Set before
    // the adapter dispatches.
    void manageAs(const Ice::ACM& acm) { _acm = acm; }

private:
    const std::shared_ptr<const OwnSockets> _own;
    const std::shared_ptr<const ReportedConnections> _reports;
    Ice::ACM _acm = {60, Ice::ICE_ENUM(ACMClose, CloseOnInvocation), Ice::ICE_ENUM(ACMHeartbeat, HeartbeatAlways)};
    std::mutex _mutex;
    std::set<Ice::ConnectionPtr> _admitted;
};
typedef std::shared_ptr<OwnConnections> OwnConnectionsPtr;

}

#endif
