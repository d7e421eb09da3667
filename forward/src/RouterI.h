#ifndef ROUTER_I_H
#define ROUTER_I_H

#include <Deadline.h>
#include <Forwarder.h>
#include <IdentityCollisions.h>
#include <UpstreamSession.h>
#include <admission/Admission.h>
#include <mapping/Mapping.h>

#include <Ice/Ice.h>
#include <Ice/Router.h>

#include <atomic>
#include <memory>

namespace IceForward
{

class RouterI : public Ice::Router, public SelfReference<RouterI>
{
public:
    // A router the communicator already has (Ice.Default.Router) becomes
    // the upstream router. admission: made with the communicator's
    // observer, it decides who the adapter "forward" serves; collisions:
    // told by the same observer of each invocation.
    RouterI(const Ice::CommunicatorPtr&, const Credentials&, const AdmissionPtr& admission,
            const std::shared_ptr<IdentityCollisions>& collisions);

    // Makes this router the communicator's default router, with the adapter
    // and the worker behind it. If it fails, nothing of it is left.
    void install(const Ice::CommunicatorPtr&);

    UpstreamLogin upstreamLogin() const { return _login; }
    Ice::RouterPrxPtr upstream() const { return _upstream; }

    Ice::ObjectPrxPtr getClientProxy(OptionalBool&, const Ice::Current&) const override;
    Ice::ObjectPrxPtr getServerProxy(const Ice::Current&) const override;
    Ice::ObjectProxySeq addProxies(ICE_IN(Ice::ObjectProxySeq), const Ice::Current&) override;

    // The teardown's steps, in InProcessRouter::teardown's order. shutdown
    // forwards what the communicator had sent to the adapter before it, as
    // far as the deadline allows.
    void shutdown(const Deadline&);
    void destroy();

    // Whether the calling thread is the worker.
    bool onWorker() const;

    void setOnewayFailures(const OnewayFailuresPtr& oneways) { _forwarder->setOnewayFailures(oneways); }

    // The twoway calls taken and not answered yet.
    size_t outstandingCalls() const { return _forwarder ? _forwarder->outstandingCalls() : 0; }

private:
    // Waits until the adapter has taken every request sent to it before.
    void awaitSent(const Deadline&);

    const Ice::RouterPrxPtr _upstream;
    const UpstreamLogin _login;
    const Ice::LoggerPtr _logger;
    const std::shared_ptr<IdentityCollisions> _collisions;
    Ice::ObjectAdapterPtr _adapter;
    ForwarderPtr _forwarder;
    Ice::ObjectPrxPtr _clientProxy;
    Ice::ObjectPrxPtr _routerProxy;
    mutable std::atomic<bool> _routing; // the communicator has asked for the client proxy
    const AdmissionPtr _admission;
    const Credentials _credentials;
};
typedef IcePtr<RouterI> RouterIPtr;

}

#endif
