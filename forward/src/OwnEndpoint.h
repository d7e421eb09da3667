#ifndef OWN_ENDPOINT_H
#define OWN_ENDPOINT_H

#include <Ipv4Endpoint.h>

#include <Ice/Ice.h>

#include <memory>

namespace IceForward
{

// Where the adapter "forward" listens. A request the worker sent there would
// come back to the worker, which would send it there again, without end: a
// locator's answer, a proxy's endpoints, an upstream router's answer or a
// configuration can each name that port. So the worker looks at the
// connection each target's requests are about to take, once it has it.
class OwnEndpoint
{
public:
    explicit OwnEndpoint(const Ice::EndpointSeq& listening);

    // The failure the caller gets if target's requests, on this connection
    // (null: collocated), would reach the adapter; null if they would not.
    // Asks nothing of the network.
    std::unique_ptr<Ice::Exception> refusal(const Ice::ObjectPrxPtr& target, const Ice::ConnectionPtr&) const;

    // The adapter's port on 127.0.0.1.
    int port() const { return _listening.port; }

private:
    bool leadsHere(const Ice::ConnectionPtr&) const;
    bool namesHere(const Ice::ObjectPrxPtr&) const;

    Ipv4Endpoint _listening;
};

}

#endif
