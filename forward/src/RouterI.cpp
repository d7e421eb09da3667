#include <RouterI.h>

#include <algorithm>
#include <chrono>

namespace IceForward
{

namespace
{

// The adapter's connection monitor would hold every connection it watched
// until its next pass, every half time-out, however soon it closed: another
// user's connect-and-close would hold that long of them. So the adapter
// monitors none, and each connection admitted gets forward.ACM.* for itself.
Ice::ObjectAdapterPtr
createAdapter(const Ice::CommunicatorPtr& communicator)
{
    const Ice::PropertiesPtr properties = communicator->getProperties();
    const std::string key = "forward.ACM.Timeout";
    const std::string configured = properties->getProperty(key);
    properties->setProperty(key, "0");
    try
    {
        Ice::ObjectAdapterPtr adapter = communicator->createObjectAdapterWithEndpoints("forward", "tcp -h 127.0.0.1");
        properties->setProperty(key, configured);
        return adapter;
    }
    catch(...)
    {
        properties->setProperty(key, configured);
        throw;
    }
}

Ice::ACM
ownACM(const Ice::PropertiesPtr& properties)
{
    Ice::ACM acm;
    acm.timeout = properties->getPropertyAsInt("forward.ACM.Timeout");
    acm.close = static_cast<Ice::ACMClose>(properties->getPropertyAsInt("forward.ACM.Close"));
    acm.heartbeat = static_cast<Ice::ACMHeartbeat>(properties->getPropertyAsInt("forward.ACM.Heartbeat"));
    return acm;
}

}

RouterI::RouterI(const Ice::CommunicatorPtr& communicator, const Credentials& credentials,
                 const AdmissionPtr& admission, const std::shared_ptr<IdentityCollisions>& collisions) :
    _upstream(communicator->getDefaultRouter()),
    _login(IceForward::upstreamLogin(_upstream, communicator->getProperties())),
    _logger(communicator->getLogger()),
    _collisions(collisions),
    _routing(false),
    _admission(admission),
    _credentials(credentials)
{
}

void
RouterI::install(const Ice::CommunicatorPtr& communicator)
{
    // The loopback port is open to every process of the machine; only this
    // communicator may have its requests sent on with our connections, and
    // no other process may hold the adapter up.
    _adapter = createAdapter(communicator);
    const AdmissionPtr admission = _admission;
    const OwnEndpoint own(_adapter->getEndpoints());
    const int ownPort = own.port();
    _forwarder = makeIceObject<Forwarder>(
        _upstream, _upstream ? std::make_shared<UpstreamSession>(_upstream, _login, _credentials) : nullptr,
        communicator->getProperties(), own, [admission, ownPort] { admission->dropOpened(ownPort); });
    try
    {
        Ice::ObjectPtr checkedForwarder = _admission->checked(_forwarder);
        _adapter->addServantLocator(locatorOf(checkedForwarder), "");
        // Both proxies name the endpoint the adapter listens on, whatever
        // forward.PublishedEndpoints says: they are only used in this process.
        // The adapter's proxies inherit the default router the communicator
        // had, an upstream Glacier2's: a request to the adapter through it
        // would come back from Glacier2's process, which the adapter refuses.
        const Ice::EndpointSeq listening = _adapter->getEndpoints();
        auto overLoopback = [&](const Ice::ObjectPtr& servant) {
            return _adapter->addWithUUID(servant)
                ->ice_endpoints(listening)
                ->ice_router(nullptr)
                ->ice_collocationOptimized(false);
        };
        _clientProxy = overLoopback(checkedForwarder);
        Ice::RouterPrxPtr router = Ice::uncheckedCast<Ice::RouterPrx>(overLoopback(_admission->checked(self())));
        _routerProxy = router;
        _collisions->tell(_logger, router->ice_getIdentity());
        communicator->setDefaultRouter(router);
        _admission->guard(_adapter, ownACM(communicator->getProperties()));
        _adapter->activate();
    }
    catch(...)
    {
        // No worker may outlive a router that never came to be.
        try
        {
            destroy();
            communicator->setDefaultRouter(nullptr);
            _adapter->destroy();
        }
        catch(...)
        {
            // The failure being reported is the one that matters.
        }
        throw;
    }
}

Ice::ObjectPrxPtr
RouterI::getClientProxy(OptionalBool& hasRoutingTable, const Ice::Current&) const
{
    // The forwarder finds targets only in its table, so it must hear of every proxy.
    hasRoutingTable = true;
    _routing = true;
    return _clientProxy;
}

Ice::ObjectPrxPtr
RouterI::getServerProxy(const Ice::Current&) const
{
    return nullptr;
}

Ice::ObjectProxySeq
RouterI::addProxies(ICE_IN(Ice::ObjectProxySeq) proxies, const Ice::Current&)
{
    for(const Ice::ObjectPrxPtr& proxy : proxies)
    {
        _collisions->registered(_forwarder->add(proxy), proxy);
    }
    return Ice::ObjectProxySeq();
}

bool
RouterI::onWorker() const
{
    return _forwarder && _forwarder->onWorker();
}

void
RouterI::shutdown(const Deadline& deadline)
{
    _admission->stopListening(); // the communicator's destroy comes next
    awaitSent(deadline);
    _forwarder->shutdown(deadline);
}

// A twoway over the loopback connection the communicator's routed proxies
// share (the router's proxy names the same endpoint, with no connection id
// of its own): its answer comes once the adapter has read and dispatched
// everything written before it there, which the middleware of a program
// does not wait for on a oneway. Until then the forwarder still takes calls.
void
RouterI::awaitSent(const Deadline& deadline)
{
    if(!_routing)
    {
        return; // nothing routed was ever sent
    }
    try
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.left()).count();
        const int timeout = !deadline.bounded() ? -1 : std::max(1, static_cast<int>(left));
        _routerProxy->ice_invocationTimeout(timeout)->ice_ping();
    }
    catch(const Ice::Exception&)
    {
        // Out of time, or the connection is gone, and what it held with it.
    }
}

void
RouterI::destroy()
{
    _forwarder->destroy();
    _admission->stop();
    _collisions->forget();
}

}
