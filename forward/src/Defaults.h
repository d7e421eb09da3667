#ifndef DEFAULTS_H
#define DEFAULTS_H

#include <Ice/Ice.h>

#include <ostream>

namespace IceForward
{

// The middleware's settings that bound the close of a connection, the first
// one set first: the teardown reads them too.
extern const char* const closeTimeoutKeys[3];

// The properties the router sets unless the configuration set them already:
// what the adapter "forward" takes from a peer (no more than the client
// itself sends, on a thread pool of its own), the management of the
// connections it admits, and quiet dispatch warnings. A number the router relies on,
// of these or of the middleware's, that is set but is no number is replaced
// by its default, one warning each on warnings; applied before the
// communicator is made, so that the middleware reads the same values.
void setRouterDefaults(const Ice::PropertiesPtr&, std::ostream& warnings);

}

#endif
