#include <Answers.h>
#include <admission/PeerCheckI.h>

namespace IceForward
{

PeerCheckI::PeerCheckI(const Ice::ObjectPtr& servant, const OwnConnectionsPtr& connections) :
    _servant(servant),
    _connections(connections)
{
}

bool
PeerCheckI::dispatch(Ice::Request& request)
{
    const Ice::Current& current = request.getCurrent();
    if(!current.con)
    {
        collocatedRefusal()->ice_throw();
    }
    if(!_connections->admits(current.con))
    {
        // As if nothing were here: Ice does not warn of it unless asked
        // (Ice.Warn.Dispatch=2), and its traces show the connection closed.
        throw Ice::ObjectNotExistException(__FILE__, __LINE__, current.id, current.facet, current.operation);
    }
    return _servant->ice_dispatch(request);
}

}
