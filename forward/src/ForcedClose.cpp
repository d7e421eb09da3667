#include <ForcedClose.h>

namespace IceForward
{

ForcedClose::ForcedClose(const std::vector<Ice::ObjectPrxPtr>& targets, const std::function<void()>& dropOthers) :
    _dropOthers(dropOthers)
{
    for(std::vector<Ice::ObjectPrxPtr>::const_iterator p = targets.begin(); p != targets.end(); ++p)
    {
        Ice::ConnectionPtr connection = (*p)->ice_getCachedConnection();
        if(connection)
        {
            _connections.push_back(connection);
        }
        else
        {
            try
            {
                _lookups.push_back(ConnectionLookup(*p));
            }
            catch(const Ice::Exception&)
            {
                // A connect that fails at once (a refused loopback port, its
                // retries used up) fails here: nothing to close.
            }
        }
    }
}

void
ForcedClose::runTimerTask()
{
    for(std::vector<ConnectionLookup>::iterator p = _lookups.begin(); p != _lookups.end(); ++p)
    {
        try
        {
            if(Ice::ConnectionPtr connection = p->found())
            {
                _connections.push_back(connection);
            }
        }
        catch(const Ice::Exception&)
        {
            // Never connected: nothing to close.
        }
    }
    for(std::vector<Ice::ConnectionPtr>::const_iterator p = _connections.begin(); p != _connections.end(); ++p)
    {
        (*p)->close(Ice::ICE_SCOPED_ENUM(ConnectionClose, Forcefully));
    }
    // Closed by the middleware first where the library can name them: its
    // callers then hear of the close, not of a connection lost.
    if(_dropOthers)
    {
        _dropOthers();
    }
}

}
