#include <ForcedClose.h>

namespace IceForward
{

ForcedClose::ForcedClose(const std::vector<Ice::ObjectPrxPtr>& targets, const std::function<void()>& dropOthers) :
    _dropOthers(dropOthers)
{
    for(const Ice::ObjectPrxPtr& target : targets)
    {
        Ice::ConnectionPtr connection = target->ice_getCachedConnection();
        if(connection)
        {
            _connections.push_back(connection);
        }
        else
        {
            try
            {
                _lookups.push_back(ConnectionLookup(target));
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
ForcedClose::run()
{
    for(ConnectionLookup& lookup : _lookups)
    {
        try
        {
            if(Ice::ConnectionPtr connection = lookup.found())
            {
                _connections.push_back(connection);
            }
        }
        catch(const Ice::Exception&)
        {
            // Never connected: nothing to close.
        }
    }
    for(const Ice::ConnectionPtr& connection : _connections)
    {
        connection->close(Ice::ICE_SCOPED_ENUM(ConnectionClose, Forcefully));
    }
    // Closed by the middleware first where the library can name them: its
    // callers then hear of the close, not of a connection lost.
    if(_dropOthers)
    {
        _dropOthers();
    }
}

}
