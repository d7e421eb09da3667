#include <Defaults.h>
#include <IceForward/Forwarding.h>
#include <PeerCheckI.h>
#include <RouterI.h>

#include <functional>

namespace IceForward
{

namespace
{

bool
isOneway(const Ice::Context& context)
{
    Ice::Context::const_iterator p = context.find(forwardContextKey);
    return p != context.end() && p->second == forwardOnewayValue;
}

// Answering twice, or on a connection that is gone, has nobody left to tell.
void
answerFailure(const Ice::AMD_Object_ice_invokePtr& callback, const std::exception& ex)
{
    try
    {
        callback->ice_exception(ex);
    }
    catch(...)
    {
    }
}

// A new ice_oneway() proxy has no connection of its own and must find one on
// its first send; reusing the last one spares that on every oneway. Only the
// worker thread calls this, so the cache needs no lock; it goes with the thread.
Ice::ObjectPrx
onewayOf(const Ice::ObjectPrx& target)
{
    thread_local Ice::ObjectPrx lastTarget;
    thread_local Ice::ObjectPrx lastOneway;
    if(target.get() != lastTarget.get())
    {
        lastOneway = target->ice_oneway();
        lastTarget = target;
    }
    return lastOneway;
}

// A request that fails through the upstream router as its session goes
// fails because of that, which says more than the broken connection.
std::unique_ptr<Ice::Exception>
sessionLoss(const UpstreamSessionPtr& session)
{
    return std::unique_ptr<Ice::Exception>(session ? session->failure().release() : nullptr);
}

// One request waiting for the worker, and then for its target's reply. It
// keeps copies: it outlives the dispatch.
class BlobjectCall : public Call
{
public:
    BlobjectCall(const Ice::ObjectPrx& prx, const UpstreamSessionPtr& s, const Ice::AMD_Object_ice_invokePtr& cb,
                 const std::vector<Ice::Byte>& in, const Ice::Current& cur, const RelayedFailuresPtr& relayed) :
        proxy(prx), session(s), callback(cb), inParams(in), current(cur), failures(relayed)
    {
    }

    void execute() override
    {
        try
        {
            if(session)
            {
                session->ensure();
            }
            Ice::ObjectPrx target = current.facet.empty() ? proxy : proxy->ice_facet(current.facet);
            if(isOneway(current.ctx))
            {
                sendOneway(onewayOf(target));
            }
            else
            {
                sendTwoway(target);
            }
        }
        catch(const Ice::Exception& ex)
        {
            failed(ex);
        }
        catch(const std::exception& ex)
        {
            answerFailure(callback, ex);
        }
        catch(...)
        {
            answerFailure(callback, Ice::UnknownException(__FILE__, __LINE__, "request not forwarded"));
        }
    }

    void abandon() override
    {
        answerFailure(callback, Ice::UnknownLocalException(__FILE__, __LINE__,
                                                           "request not forwarded: the router is shut down"));
    }

    void response(bool ok, const std::pair<const Ice::Byte*, const Ice::Byte*>& outParams)
    {
        callback->ice_response(ok, outParams);
    }

    // The forwarding has had its retries; the caller's repeats get this answer.
    void failed(const Ice::Exception& ex)
    {
        std::unique_ptr<Ice::Exception> lost = sessionLoss(session);
        const Ice::Exception& failure = lost ? *lost : ex;
        failures->relayed(current, inParams, proxy, failure);
        answerFailure(callback, failure);
    }

private:
    void sendOneway(const Ice::ObjectPrx& target)
    {
        std::vector<Ice::Byte> outParams;
        bool ok = target->ice_invoke(current.operation, current.mode, inParams, outParams, current.ctx);
        callback->ice_response(ok, outParams);
    }

    void sendTwoway(const Ice::ObjectPrx& target)
    {
        target->begin_ice_invoke(current.operation, current.mode, inParams, current.ctx,
            Ice::newCallback_Object_ice_invoke(IceUtil::Handle<BlobjectCall>(this), &BlobjectCall::response,
                                               &BlobjectCall::failed));
    }

    const Ice::ObjectPrx proxy;
    const UpstreamSessionPtr session;
    const Ice::AMD_Object_ice_invokePtr callback;
    const std::vector<Ice::Byte> inParams;
    const Ice::Current current;
    const RelayedFailuresPtr failures;
};

// Drops the connections to the targets. A peer that stops reading holds a
// connection's close, and a send stuck in front of it is bounded only by the
// connection's write time-out, not by the close time-out.
class ForcedClose : public IceUtil::TimerTask
{
public:
    // Finds the connections now, while the communicator can still look them
    // up: the proxy's own, or the one its oneway twin of the worker uses.
    // A connection that does not exist yet is not waited for.
    explicit ForcedClose(const std::vector<Ice::ObjectPrx>& targets)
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

    void runTimerTask() override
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

private:
    typedef std::pair<Ice::ObjectPrx, Ice::AsyncResultPtr> Lookup;
    std::vector<Ice::ConnectionPtr> connections;
    std::vector<Lookup> lookups;
};

// Where a proxy's calls go: its adapter id or its endpoints.
std::string
whereOf(const Ice::ObjectPrx& proxy)
{
    std::string where = proxy->ice_getAdapterId();
    for(const Ice::EndpointPtr& endpoint : proxy->ice_getEndpoints())
    {
        where += (where.empty() ? "" : ":") + endpoint->toString();
    }
    return where;
}

class ServantLocatorI : public Ice::ServantLocator
{
public:
    // forwarder: the forwarder behind the check of its peer.
    explicit ServantLocatorI(const Ice::ObjectPtr& fwd) : forwarder(fwd) {}

    Ice::ObjectPtr locate(const Ice::Current&, Ice::LocalObjectPtr&) override { return forwarder; }
    void finished(const Ice::Current&, const Ice::ObjectPtr&, const Ice::LocalObjectPtr&) override {}
    void deactivate(const std::string&) override {}

private:
    const Ice::ObjectPtr forwarder;
};

}

BlobjectAsyncI::BlobjectAsyncI(const Ice::RouterPrx& up, const UpstreamSessionPtr& s,
                               const Ice::PropertiesPtr& properties) :
    callQueue(new CallQueue),
    upstream(up),
    session(s),
    relayedFailures(RelayedFailures::fromProperties(properties)),
    joined(false)
{
    callQueue->start();
}

void
BlobjectAsyncI::ice_invoke_async(const Ice::AMD_Object_ice_invokePtr& cb, const std::vector<Ice::Byte>& inParams,
                                 const Ice::Current& current)
{
    Ice::ObjectPrx proxy;
    {
        Lock lock(*this);
        std::map<Ice::Identity, Ice::ObjectPrx>::const_iterator p = proxies.find(current.id);
        if(p != proxies.end())
        {
            proxy = p->second;
        }
    }

    if(!proxy)
    {
        answerFailure(cb, Ice::ObjectNotExistException(__FILE__, __LINE__, current.id, current.facet,
                                                        current.operation));
        return;
    }
    if(std::unique_ptr<Ice::Exception> failure = relayedFailures->repeated(current, inParams))
    {
        // The session may have been found lost since the failure was relayed.
        std::unique_ptr<Ice::Exception> lost = sessionLoss(session);
        answerFailure(cb, lost ? *lost : *failure);
        return;
    }
    callQueue->add(new BlobjectCall(proxy, session, cb, inParams, current, relayedFailures));
}

Ice::ObjectPrx
BlobjectAsyncI::add(const Ice::ObjectPrx& proxy)
{
    Lock lock(*this);
    Ice::ObjectPrx stored = proxy->ice_facet("")->ice_twoway()->ice_router(upstream);
    return proxies.insert(std::make_pair(proxy->ice_getIdentity(), stored)).first->second;
}

void
BlobjectAsyncI::shutdown(const IceUtil::Time& closeTimeout)
{
    callQueue->destroy();
    if(closeTimeout >= IceUtil::Time())
    {
        // The upstream router's connection too, once the worker has asked
        // for a session: it may be waiting there for an answer that never comes.
        std::vector<Ice::ObjectPrx> targets;
        if(session && session->asked())
        {
            targets.push_back(upstream);
        }
        {
            Lock lock(*this);
            for(std::map<Ice::Identity, Ice::ObjectPrx>::const_iterator p = proxies.begin(); p != proxies.end(); ++p)
            {
                targets.push_back(p->second);
            }
        }
        closeTimer = new IceUtil::Timer;
        closeTimer->schedule(new ForcedClose(targets), closeTimeout);
    }
    if(session)
    {
        session->destroy(closeTimeout);
    }
}

void
BlobjectAsyncI::destroy()
{
    if(closeTimer)
    {
        closeTimer->destroy();
    }
    callQueue->destroy();
    if(!joined)
    {
        joined = true;
        callQueue->getThreadControl().join();
    }
}

RouterI::RouterI(const Ice::CommunicatorPtr& communicator, const CredentialsProviderPtr& credentials) :
    _upstream(communicator->getDefaultRouter()),
    _login(IceForward::upstreamLogin(_upstream, communicator->getProperties())),
    _logger(communicator->getLogger()),
    _warnedOfSecondServer(false)
{
    // The adapter holds this servant while we are still being built: if a
    // later step fails, its release must not delete us.
    __setNoDelete(true);
    try
    {
        install(communicator, credentials);
    }
    catch(...)
    {
        // Nothing of a router that never came to be stays: a second one can
        // be installed in its place.
        uninstall(communicator);
        __setNoDelete(false);
        throw;
    }
    __setNoDelete(false);
}

void
RouterI::install(const Ice::CommunicatorPtr& communicator, const CredentialsProviderPtr& credentials)
{
    // The loopback port is open to every process of the machine; only this
    // one may have its requests sent on with our connections, and no other
    // may hold the adapter up. A socket held before now may be another's too.
    const std::shared_ptr<const OwnSockets> ownSockets = std::make_shared<OwnSockets>();
    _defaulted = setRouterDefaults(communicator->getProperties());
    _adapter = communicator->createObjectAdapterWithEndpoints("forward", "tcp -h 127.0.0.1");
    _forwarder = new BlobjectAsyncI(_upstream, _upstream ? new UpstreamSession(_upstream, _login, credentials) : 0,
                                    communicator->getProperties());

    OwnConnectionsPtr ownConnections = new OwnConnections(ownSockets);
    Ice::ObjectPtr checkedForwarder = new PeerCheckI(_forwarder, ownConnections);
    _adapter->addServantLocator(new ServantLocatorI(checkedForwarder), "");
    // Both proxies name the endpoint the adapter listens on, whatever
    // forward.PublishedEndpoints says: they are only used in this process.
    const Ice::EndpointSeq listening = _adapter->getEndpoints();
    auto overLoopback = [&](const Ice::ObjectPtr& servant) {
        return _adapter->addWithUUID(servant)->ice_endpoints(listening)->ice_collocationOptimized(false);
    };
    _clientProxy = overLoopback(checkedForwarder);
    Ice::RouterPrx router = Ice::RouterPrx::uncheckedCast(overLoopback(new PeerCheckI(this, ownConnections)));
    communicator->setDefaultRouter(router);
    _door = new DoorKeeper(_adapter, ownSockets);
    _adapter->activate();
}

void
RouterI::uninstall(const Ice::CommunicatorPtr& communicator)
{
    // Each step even if one before failed: the failure being reported is
    // the installation's.
    auto step = [](const std::function<void()>& run) {
        try
        {
            run();
        }
        catch(...)
        {
        }
    };
    step([&] { communicator->setDefaultRouter(_upstream); });
    step([&] {
        if(_forwarder)
        {
            _forwarder->destroy(); // no worker may outlive the router
        }
    });
    step([&] {
        if(_door)
        {
            _door->stopListening();
        }
    });
    step([&] {
        if(_adapter)
        {
            _adapter->destroy(); // and with it the servants, the locator, the name "forward"
        }
    });
    step([&] {
        if(_door)
        {
            _door->stop();
        }
    });
    step([&] { clearRouterDefaults(communicator->getProperties(), _defaulted); });
    _door = 0;
    _adapter = 0;
    _forwarder = 0;
    _clientProxy = 0;
}

Ice::ObjectPrx
RouterI::getClientProxy(IceUtil::Optional<bool>& hasRoutingTable, const Ice::Current&) const
{
    // The forwarder finds targets only in its table, so it must hear of every proxy.
    hasRoutingTable = true;
    return _clientProxy;
}

Ice::ObjectPrx
RouterI::getServerProxy(const Ice::Current&) const
{
    return 0;
}

Ice::ObjectProxySeq
RouterI::addProxies(const Ice::ObjectProxySeq& proxies, const Ice::Current&)
{
    for(Ice::ObjectProxySeq::const_iterator p = proxies.begin(); p != proxies.end(); ++p)
    {
        const Ice::ObjectPrx held = _forwarder->add(*p);
        if(whereOf(held) != whereOf(*p))
        {
            warnOfSecondServer(held, *p);
        }
    }
    return Ice::ObjectProxySeq();
}

void
RouterI::warnOfSecondServer(const Ice::ObjectPrx& first, const Ice::ObjectPrx& second)
{
    if(_warnedOfSecondServer.exchange(true))
    {
        return;
    }
    _logger->warning("IceForward: a proxy with the identity `" + Ice::identityToString(second->ice_getIdentity()) +
                     "' names a server other than the proxy with that identity registered first, and its calls "
                     "go to that first one: `" + whereOf(first) + "' instead of `" + whereOf(second) +
                     "' (the router tells targets apart by their identity alone; this is said once)");
}

bool
RouterI::onWorker() const
{
    return _forwarder && _forwarder->onWorker();
}

void
RouterI::shutdown(const IceUtil::Time& closeTimeout)
{
    if(_door)
    {
        _door->stopListening(); // the communicator's destroy comes next
    }
    if(_forwarder)
    {
        _forwarder->shutdown(closeTimeout);
    }
}

void
RouterI::destroy()
{
    if(_forwarder)
    {
        _forwarder->destroy();
    }
    if(_door)
    {
        _door->stop();
    }
}

}
