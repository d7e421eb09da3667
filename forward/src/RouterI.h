#ifndef ROUTER_I_H
#define ROUTER_I_H

#include <BlobjectAsyncI.h>
#include <UpstreamSession.h>
#include <admission/Admission.h>

#include <Ice/Ice.h>
#include <Ice/Router.h>

#include <atomic>

namespace IceForward
{

class RouterI : public Ice::Router
{
public:
    // A router the communicator already has (Ice.Default.Router) becomes
    // the upstream router, and this one the communicator's default router.
    // admission: made with the communicator's observer, it decides who the
    // adapter "forward" serves.
    RouterI(const Ice::CommunicatorPtr&, const CredentialsProviderPtr&, const AdmissionPtr& admission);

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

    void setOnewayFailureHandler(const OnewayFailureHandlerPtr& handler) { _forwarder->setOnewayFailureHandler(handler); }

private:
    void warnOfSecondServer(const Ice::ObjectPrx& first, const Ice::ObjectPrx& second);

    const Ice::RouterPrx _upstream;
    const UpstreamLogin _login;
    const Ice::LoggerPtr _logger;
    std::atomic<bool> _warnedOfSecondServer;
    Ice::ObjectAdapterPtr _adapter;
    BlobjectAsyncIPtr _forwarder;
    Ice::ObjectPrx _clientProxy;
    const AdmissionPtr _admission;
};
typedef IceUtil::Handle<RouterI> RouterIPtr;

}

#endif
