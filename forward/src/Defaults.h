#ifndef DEFAULTS_H
#define DEFAULTS_H

#include <Ice/Ice.h>

#include <string>
#include <vector>

namespace IceForward
{

// The properties the router sets unless the configuration set them already:
// what the adapter "forward" takes from a peer (no more than the client
// itself sends, on a thread pool of its own), and quiet dispatch warnings.
// Returns the keys it set.
std::vector<std::string> setRouterDefaults(const Ice::PropertiesPtr&);
// Unsets them again, as a failed installation leaves the properties.
void clearRouterDefaults(const Ice::PropertiesPtr&, const std::vector<std::string>& keys);

}

#endif
