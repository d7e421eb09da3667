#ifndef IDENTITY_COLLISIONS_H
#define IDENTITY_COLLISIONS_H

#include <mapping/Mapping.h>

#include <Ice/Ice.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace IceForward
{

// The router finds a request's target by the request's identity alone, so a
// routed proxy that names another server than the proxy first registered
// with its identity has its calls sent to that first one. The router hears
// of the second proxy only if the middleware registers it too, which it does
// once per identity; the communicator's observer, though, sees the proxy of
// every invocation. Each collision seen is said once per identity, through
// the communicator's logger.
class IdentityCollisions
{
public:
    // Nothing is said before: the logger and router are the communicator's.
    void tell(const Ice::LoggerPtr&, const Ice::Identity& router);

    // The middleware registered told; held: the proxy the router's table
    // holds for that identity, this one or the one registered first.
    void registered(const Ice::ObjectPrxPtr& held, const Ice::ObjectPrxPtr& told);

    // The communicator starts an invocation on this proxy.
    void invoked(const Ice::ObjectPrxPtr&);

    // Once the communicator is destroyed: the endpoints held keep its
    // middleware alive, and this is held by its observer.
    void forget();

private:
    // Where the calls of an identity registered go.
    struct Registered
    {
        Ice::EndpointSeq endpoints; // as they were: most proxies of the identity share them
        std::string adapterId;
        std::string server;         // serverOf()
        std::string where;          // as the warning names it
    };

    bool routedHere(const Ice::ObjectPrxPtr&) const;
    void warn(const Ice::Identity&, const std::string& first, const std::string& second);

    mutable std::mutex _mutex;
    Ice::LoggerPtr _logger;
    Ice::Identity _router;
    std::map<Ice::Identity, Registered> _registered;
    std::set<Ice::Identity> _warned;
};

}

#endif
