#ifndef FORWARDER_H
#define FORWARDER_H

#include <Deadline.h>
#include <IceForward/Forwarding.h>
#include <OwnEndpoint.h>
#include <RepeatedFailures.h>
#include <Timer.h>
#include <UpstreamSession.h>
#include <WorkerContext.h>
#include <mapping/Mapping.h>

#include <Ice/Ice.h>
#include <Ice/Router.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace IceForward
{

// Takes every request routed through the adapter "forward" and hands it to
// the worker, which sends it on to the real target.
class Forwarder : public DispatchEntry
{
public:
    // upstream: the router the targets are reached through, if any, and
    // the session it needs; properties: the communicator's, for the retry
    // policy its callers follow; own: where the adapter listens, where
    // nothing is forwarded; dropOthers: drops the communicator's other
    // connections when the close bound has passed.
    Forwarder(const Ice::RouterPrxPtr& upstream, const UpstreamSessionPtr& session,
              const Ice::PropertiesPtr& properties, const OwnEndpoint& own, const std::function<void()>& dropOthers);

    // Returns the proxy the table holds for its identity: this one, or the
    // one registered first.
    Ice::ObjectPrxPtr add(const Ice::ObjectPrxPtr&);

    // Told of the oneways that fail from now on.
    void setOnewayFailures(const OnewayFailuresPtr&);

    // The twoway calls taken and not answered yet.
    size_t outstandingCalls() const { return *_outstanding; }

    // Takes no more requests (each is answered with a failure) and forwards
    // those it has taken, each target's in their order, until every one is
    // written or the deadline has passed; the worker then stops, and the
    // requests left are answered with a failure. Unless destroy() comes
    // first, the connections to the targets, and then the communicator's
    // others, are closed without the close handshake once the deadline has
    // passed (never without one). The upstream session is then destroyed, waiting
    // for its answer no longer than the deadline.
    void shutdown(const Deadline&);
    // Waits for the worker to end (stopping it first if need be).
    void destroy();

    bool onWorker() const { return _context->worker().runsHere(); }

private:
    void dispatch(const Reply&, std::vector<Ice::Byte> inParams, const Ice::Current&) override;

    const Ice::RouterPrxPtr _upstream;
    const UpstreamSessionPtr _session;
    const RepeatedFailuresPtr _repeatedFailures;
    const std::shared_ptr<WorkerContext> _context;
    std::map<Ice::Identity, Ice::ObjectPrxPtr> _proxies;
    OnewayFailuresPtr _onewayFailures;
    const std::shared_ptr<std::atomic<size_t>> _outstanding;
    const std::function<void()> _dropOthers;
    std::unique_ptr<Timer> _closeTimer; // of the forced close, once the shutdown has a bound
    bool _joined;
    mutable std::mutex _mutex;
};
typedef IcePtr<Forwarder> ForwarderPtr;

}

#endif
