#ifndef FORCED_CLOSE_H
#define FORCED_CLOSE_H

#include <mapping/Mapping.h>

#include <Ice/Ice.h>

#include <functional>
#include <vector>

namespace IceForward
{

// Drops the connections to the targets, and then every other one the
// communicator opened (a locator's, a registry's, a router's). A peer that
// stops reading holds a connection's close, and a send stuck in front of it
// is bounded only by the connection's write time-out, not by the close
// time-out.
class ForcedClose
{
public:
    // Finds the connections now, while the communicator can still look them
    // up: the proxy's own, or the one its oneway twin of the worker uses.
    // A connection that does not exist yet is not waited for.
    // dropOthers: drops the rest, which the library holds no proxy of.
    ForcedClose(const std::vector<Ice::ObjectPrxPtr>& targets, const std::function<void()>& dropOthers);

    // Once the close bound has passed.
    void run();

private:
    std::vector<Ice::ConnectionPtr> _connections;
    std::vector<ConnectionLookup> _lookups;
    const std::function<void()> _dropOthers;
};

}

#endif
