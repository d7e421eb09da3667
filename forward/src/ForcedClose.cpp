#include <ForcedClose.h>

namespace IceForward
{

ForcedClose::ForcedClose(const std::vector<Ice::ObjectPrxPtr>& targets, const std::function<void()>& others) :
    dropOthers(others)
{
    for(std::vector<Ice::ObjectPrxPtr>::const_iterator p = targets.begin(); p != targets.end(); ++p)
    {
        Ice::ConnectionPtr connection = (*p)->ice_getCachedConnection();
        if(connection)
        {
            connections.push_back(connection);
        }
        else
        {
            try
            {
                lookups.push_back(ConnectionLookup(*p));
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
    for(std::vector<ConnectionLookup>::iterator p = lookups.begin(); p != lookups.end(); ++p)
    {
        try
        {
            if(Ice::ConnectionPtr connection = p->found())
            {
                connections.push_back(connection);
            }
        }
        catch(const Ice::Exception&)
        {
            // Never connected: nothing to close.
        }
    }
    for(std::vector<Ice::ConnectionPtr>::const_iterator p = connections.begin(); p != connections.end(); ++p)
    {
        (*p)->close(Ice::ICE_SCOPED_ENUM(ConnectionClose, Forcefully));
    }
    // Closed by the middleware first where the library can name them: its
    // callers then hear of the close, not of a connection lost.
    if(dropOthers)
    {
        dropOthers();
    }
}

}
