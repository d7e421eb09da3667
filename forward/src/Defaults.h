#ifndef DEFAULTS_H
#define DEFAULTS_H

#include <Ice/Ice.h>

namespace IceForward
{

// The properties the router sets unless the configuration set them already:
// what the adapter "forward" takes from a peer (no more than the client
// itself sends, on a thread pool of its own), and quiet dispatch warnings.
void setRouterDefaults(const Ice::PropertiesPtr&);

}

#endif
