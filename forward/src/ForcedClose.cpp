/*
 * Gathers the targets' connections in two lists: those already cached, and lookups started for the
 * rest. When the timer runs the task, each lookup that has finished by then adds its connection to
 * the first list, and that whole list is then closed forcefully.
 */
#include <ForcedClose.h>

namespace IceForward
{

ForcedClose::ForcedClose(const std::vector<Ice::ObjectPrxPtr>& targets)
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
#ifdef ICE_CPP11_MAPPING
                lookups.push_back((*p)->ice_getConnectionAsync());
#else
                // The proxy is kept beside the result because the call has to be ended on the
                // proxy that began it.
                lookups.push_back(std::make_pair(*p, (*p)->begin_ice_getConnection()));
#endif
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
    for(std::vector<Lookup>::iterator p = lookups.begin(); p != lookups.end(); ++p)
    {
        // Caught per lookup, so that one failed connect neither skips the later lookups nor the
        // closes below.
        try
        {
#ifdef ICE_CPP11_MAPPING
            // A zero wait only polls: get() on an unfinished future would block the timer's
            // thread.
            if(p->wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            {
                connections.push_back(p->get());
            }
#else
            if(p->second->isCompleted())
            {
                connections.push_back(p->first->end_ice_getConnection(p->second));
            }
#endif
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
}

}
