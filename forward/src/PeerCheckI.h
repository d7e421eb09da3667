#ifndef PEER_CHECK_I_H
#define PEER_CHECK_I_H

#include <LocalPeer.h>

#include <Ice/Ice.h>
#include <IceUtil/Mutex.h>

#include <memory>
#include <set>

namespace IceForward
{

// Which connections to the adapter "forward" this process opened itself:
// the second line behind the door keeper, for whatever reaches a servant.
// Each connection is judged once, on its first request.
class OwnConnections : public IceUtil::Shared
{
public:
    // own: the sockets of this process that may be a connection's other end.
    explicit OwnConnections(const std::shared_ptr<const OwnSockets>& own) : _own(own) {}

    // True if the other end of con is held by this process. A connection that
    // is not is closed; so is one whose owner can't be established.
    bool admits(const Ice::ConnectionPtr& con);

    void forget(const Ice::ConnectionPtr&);

private:
    const std::shared_ptr<const OwnSockets> _own;
    IceUtil::Mutex _mutex;
    std::set<Ice::ConnectionPtr> _admitted;
};
typedef IceUtil::Handle<OwnConnections> OwnConnectionsPtr;

// Lets a request through to its servant only over an admitted connection.
class PeerCheckI : public Ice::DispatchInterceptor
{
public:
    PeerCheckI(const Ice::ObjectPtr& servant, const OwnConnectionsPtr& connections);

    bool dispatch(Ice::Request&) override;

private:
    const Ice::ObjectPtr _servant;
    const OwnConnectionsPtr _connections;
};

}

#endif
