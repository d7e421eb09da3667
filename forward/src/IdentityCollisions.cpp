#include <IdentityCollisions.h>

#include <algorithm>

namespace IceForward
{

namespace
{

// Where a proxy's calls go, as a user names it: its adapter id or its endpoints.
std::string
whereOf(const Ice::ObjectPrxPtr& proxy)
{
    std::string where = proxy->ice_getAdapterId();
    for(const Ice::EndpointPtr& endpoint : proxy->ice_getEndpoints())
    {
        where += (where.empty() ? "" : ":") + endpoint->toString();
    }
    return where;
}

// The same, less what names no other server: the time-out and compression
// of each endpoint (ice_timeout(), ice_compress()).
std::string
serverOf(const Ice::ObjectPrxPtr& proxy)
{
    std::string server = proxy->ice_getAdapterId();
    for(const Ice::EndpointPtr& endpoint : proxy->ice_getEndpoints())
    {
        const std::string text = endpoint->toString();
        server += ':';
        for(size_t word = 0; word < text.size();)
        {
            size_t end = std::min(text.find(' ', word), text.size());
            const std::string option = text.substr(word, end - word);
            if(option == "-t")
            {
                end = std::min(text.find(' ', end + 1), text.size()); // and its value
            }
            else if(option != "-z")
            {
                server += option + ' ';
            }
            word = end + 1;
        }
    }
    return server;
}

// Whether both name the same endpoints, each alike in every setting: a
// compare for most calls, made on proxies derived from one another.
bool
sameEndpoints(const Ice::EndpointSeq& a, const Ice::EndpointSeq& b)
{
    if(a.size() != b.size())
    {
        return false;
    }
    for(size_t i = 0; i < a.size(); ++i)
    {
        if(a[i] != b[i] && !(*a[i] == *b[i]))
        {
            return false;
        }
    }
    return true;
}

}

void
IdentityCollisions::tell(const Ice::LoggerPtr& logger, const Ice::Identity& router)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _logger = logger;
    _router = router;
}

void
IdentityCollisions::registered(const Ice::ObjectPrxPtr& held, const Ice::ObjectPrxPtr& told)
{
    const Registered first = {held->ice_getEndpoints(), held->ice_getAdapterId(), serverOf(held), whereOf(held)};
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _registered.insert(std::make_pair(held->ice_getIdentity(), first));
    }
    if(serverOf(told) != first.server)
    {
        warn(held->ice_getIdentity(), first.where, whereOf(told));
    }
}

void
IdentityCollisions::invoked(const Ice::ObjectPrxPtr& proxy)
{
    const Ice::Identity identity = proxy->ice_getIdentity();
    std::string server;
    std::string where;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::map<Ice::Identity, Registered>::const_iterator p = _registered.find(identity);
        if(p == _registered.end() || _warned.count(identity) ||
           (sameEndpoints(p->second.endpoints, proxy->ice_getEndpoints()) &&
            p->second.adapterId == proxy->ice_getAdapterId()))
        {
            return;
        }
        server = p->second.server;
        where = p->second.where;
    }
    // A proxy that bypasses the router (ice_router(0)) reaches its own server.
    if(serverOf(proxy) != server && routedHere(proxy))
    {
        warn(identity, where, whereOf(proxy));
    }
}

void
IdentityCollisions::forget()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _registered.clear();
}

bool
IdentityCollisions::routedHere(const Ice::ObjectPrxPtr& proxy) const
{
    const Ice::RouterPrxPtr router = proxy->ice_getRouter();
    std::lock_guard<std::mutex> lock(_mutex);
    return router && router->ice_getIdentity() == _router;
}

void
IdentityCollisions::warn(const Ice::Identity& identity, const std::string& first, const std::string& second)
{
    Ice::LoggerPtr logger;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if(!_logger || !_warned.insert(identity).second)
        {
            return;
        }
        logger = _logger;
    }
    logger->warning("IceForward: a proxy with the identity `" + Ice::identityToString(identity) +
                    "' names a server other than the proxy with that identity registered first, and its calls "
                    "go to that first one: `" + first + "' instead of `" + second +
                    "' (the router tells targets apart by their identity alone; this is said once for each "
                    "identity)");
}

}
