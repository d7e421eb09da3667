#ifndef OWN_ENDPOINT_H
#define OWN_ENDPOINT_H

#include <Ice/Ice.h>

#include <cstdint>

namespace IceForward
{

// Where the adapter "forward" listens. A request the worker sent there would
// come back to the worker, which would send it there again, without end: a
// locator's answer, a proxy's endpoints, an upstream router's answer or a
// configuration can each name that port. So the worker looks at the
// connection each target's requests are about to take.
class OwnEndpoint
{
public:
    explicit OwnEndpoint(const Ice::EndpointSeq& listening);

    // Throws the failure the caller gets if target's requests would reach
    // the adapter. Only on the worker: it may connect, and keeps the last
    // connection it passed, so that a target's next request costs a compare.
    void refuseLoop(const Ice::ObjectPrxPtr& target) const;

    // The adapter's port on 127.0.0.1.
    int port() const { return _port; }

private:
    bool leadsHere(const Ice::ConnectionPtr&) const;
    bool namesHere(const Ice::ObjectPrxPtr&) const;

    uint32_t _address; // network order, as inet_pton stores it
    int _port;
};

}

#endif
