#ifndef ICE_FORWARD_IN_PROCESS_ROUTER_H
#define ICE_FORWARD_IN_PROCESS_ROUTER_H

#include <IceForward/Upstream.h>

#include <Ice/Communicator.h>
#include <Ice/Router.h>
#include <IceUtil/Handle.h>

namespace IceForward
{

class RouterI;

// Owns the in-process router of one communicator, from its installation to
// the communicator's end. Every proxy the communicator makes once it is
// installed routes through it: the calls go to a local adapter "forward" on
// 127.0.0.1, whose single worker thread sends them on to their targets, so
// the calling thread never waits on the network.
class InProcessRouter
{
public:
    // Installs the router: the adapter "forward", the worker, the router as
    // the communicator's default router. Call it right after the
    // communicator is made, before any proxy. On failure nothing is left
    // installed and the communicator is still the caller's to destroy.
    //
    // A router the communicator already has (Ice.Default.Router) becomes
    // the upstream router, a Glacier2 router: the worker reaches every
    // target through it, after it has opened a session with it, with the
    // provider's credentials if the session needs them (see upstreamLogin).
    // The session is kept alive with heartbeats and destroyed by teardown().
    //
    // Failures the router relays reach the caller, so unless the
    // configuration sets Ice.Warn.Dispatch, it is set to 0: the adapter
    // "forward" does not warn of them too (nor does any other adapter).
    // A failed twoway comes back once: Ice's retries (Ice.RetryIntervals,
    // as the communicator was made with) are made toward the target, and
    // the caller's middleware's own repeats of the request are answered
    // with the same failure, not forwarded again.
    explicit InProcessRouter(const Ice::CommunicatorPtr&, const CredentialsProviderPtr& credentials = 0);

    // Tears down if teardown() has not; a failure is then not reported.
    ~InProcessRouter();

    InProcessRouter(const InProcessRouter&) = delete;
    InProcessRouter& operator=(const InProcessRouter&) = delete;

    // Stops the worker, destroys the communicator, then waits for the worker.
    // Calls not yet forwarded are answered with a failure; a connection whose
    // peer does not close it within the close time-out is dropped (the first
    // of Ice.Override.CloseTimeout, Ice.Override.Timeout, Ice.Default.Timeout
    // that is set, else 1000 ms; a negative one waits without bound). Every
    // step runs; the first failure is then thrown. Does nothing the second time.
    void teardown();

    // None without an upstream router; Password: the provider is asked.
    UpstreamLogin upstreamLogin() const;
    Ice::RouterPrx upstream() const;

    const Ice::CommunicatorPtr& communicator() const { return _communicator; }
    // The router servant, for code that looks inside (the project's tests).
    const IceUtil::Handle<RouterI>& servant() const { return _router; }

private:
    Ice::CommunicatorPtr _communicator;
    IceUtil::Handle<RouterI> _router;
    bool _tornDown;
};

}

#endif
