#ifndef ROUTER_I_H
#define ROUTER_I_H

#include <CallQueue.h>
#include <DoorKeeper.h>
#include <RelayedFailures.h>
#include <UpstreamSession.h>

#include <Ice/Ice.h>
#include <Ice/Router.h>
#include <IceUtil/Timer.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace IceForward
{

// Takes every request routed through the adapter "forward" and hands it to
// the worker, which sends it on to the real target.
class BlobjectAsyncI : public Ice::BlobjectAsync, public IceUtil::Mutex
{
public:
    // upstream: the router the targets are reached through, if any, and
    // the session it needs; properties: the communicator's, for the retry
    // policy its callers follow.
    BlobjectAsyncI(const Ice::RouterPrx& upstream, const UpstreamSessionPtr& session,
                   const Ice::PropertiesPtr& properties);

    void ice_invoke_async(const Ice::AMD_Object_ice_invokePtr&, const std::vector<Ice::Byte>&,
                          const Ice::Current&) override;

    // Returns the proxy the table holds for its identity: this one, or the
    // one registered first.
    Ice::ObjectPrx add(const Ice::ObjectPrx&);

    // Asks the worker to stop after the call it is running; returns at once.
    // Requests not forwarded by then are answered with a failure, and so is
    // every request that arrives afterwards. Unless destroy() comes first,
    // the connections to the targets are then closed without the close
    // handshake once closeTimeout has passed (never if it is negative). The
    // upstream session is destroyed within that time.
    void shutdown(const IceUtil::Time& closeTimeout);
    // Waits for the worker to end (stopping it first if need be).
    void destroy();

    bool onWorker() const { return callQueue->runsHere(); }

private:
    CallQueuePtr callQueue;
    const Ice::RouterPrx upstream;
    const UpstreamSessionPtr session;
    const RelayedFailuresPtr relayedFailures;
    std::map<Ice::Identity, Ice::ObjectPrx> proxies;
    IceUtil::TimerPtr closeTimer;
    bool joined;
};
typedef IceUtil::Handle<BlobjectAsyncI> BlobjectAsyncIPtr;

class RouterI : public Ice::Router
{
public:
    // A router the communicator already has (Ice.Default.Router) becomes
    // the upstream router, and this one the communicator's default router.
    RouterI(const Ice::CommunicatorPtr&, const CredentialsProviderPtr&);

    UpstreamLogin upstreamLogin() const { return _login; }
    Ice::RouterPrx upstream() const { return _upstream; }

    Ice::ObjectPrx getClientProxy(IceUtil::Optional<bool>&, const Ice::Current&) const override;
    Ice::ObjectPrx getServerProxy(const Ice::Current&) const override;
    Ice::ObjectProxySeq addProxies(const Ice::ObjectProxySeq&, const Ice::Current&) override;

    // The teardown's steps, in InProcessRouter::teardown's order.
    void shutdown(const IceUtil::Time& closeTimeout);
    void destroy();

    // Whether the calling thread is the worker.
    bool onWorker() const;

private:
    void install(const Ice::CommunicatorPtr&, const CredentialsProviderPtr&);
    void uninstall(const Ice::CommunicatorPtr&);
    void warnOfSecondServer(const Ice::ObjectPrx& first, const Ice::ObjectPrx& second);

    const Ice::RouterPrx _upstream;
    const UpstreamLogin _login;
    const Ice::LoggerPtr _logger;
    std::vector<std::string> _defaulted; // the properties the installation set
    std::atomic<bool> _warnedOfSecondServer;
    Ice::ObjectAdapterPtr _adapter;
    BlobjectAsyncIPtr _forwarder;
    Ice::ObjectPrx _clientProxy;
    DoorKeeperPtr _door;
};
typedef IceUtil::Handle<RouterI> RouterIPtr;

}

#endif
