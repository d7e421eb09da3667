#ifndef IN_PROCESS_ROUTER_INTERNALS_H
#define IN_PROCESS_ROUTER_INTERNALS_H

// What the project's own tests reach inside the library. Not installed, and
// nothing here is exported: the tests link the library's objects statically
// (the target IceForward_internals).

#include <IceForward/InProcessRouter.h>
#include <RouterI.h>

namespace IceForward
{

class InProcessRouterInternals
{
public:
    // The router servant behind the public object.
    static RouterIPtr servant(const InProcessRouter&);
};

}

#endif
