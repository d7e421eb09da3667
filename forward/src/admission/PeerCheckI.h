#ifndef PEER_CHECK_I_H
#define PEER_CHECK_I_H

#include <admission/OwnConnections.h>

#include <Ice/Ice.h>

namespace IceForward
{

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
