#include <ForcedClose.h>

namespace IceForward
{

ForcedClose::ForcedClose(const std::vector<Ice::ObjectPrx>& targets)
{
    for(std::vector<Ice::ObjectPrx>::const_iterator p = targets.begin(); p != targets.end(); ++p)
    {
        Ice::ConnectionPtr connection = (*p)->ice_getCachedConnection();
        if(connection)
        {
            connections.push_back(connection);
        }
        else
        {
            lookups.push_back(std::make_pair(*p, (*p)->begin_ice_getConnection()));
        }
    }
}

void
ForcedClose::runTimerTask()
{
    for(std::vector<Lookup>::const_iterator p = lookups.begin(); p != lookups.end(); ++p)
    {
        try
        {
            if(p->second->isCompleted())
            {
                connections.push_back(p->first->end_ice_getConnection(p->second));
            }
        }
        catch(const Ice::Exception&)
        {
            // Never connected: nothing to close.
        }
    }
    for(std::vector<Ice::ConnectionPtr>::const_iterator p = connections.begin(); p != connections.end(); ++p)
    {
        (*p)->close(Ice::ConnectionCloseForcefully);
    }
}

}
