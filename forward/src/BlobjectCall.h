#ifndef BLOBJECT_CALL_H
#define BLOBJECT_CALL_H

#include <CallQueue.h>
#include <IceForward/Forwarding.h>
#include <Mapping.h>
#include <OwnEndpoint.h>
#include <RelayedFailures.h>
#include <UpstreamSession.h>

#include <Ice/Ice.h>

#include <memory>
#include <vector>

namespace IceForward
{

// A request that fails through the upstream router as its session goes
// fails because of that, which says more than the broken connection.
std::unique_ptr<Ice::Exception> sessionLoss(const UpstreamSessionPtr&);

// One request waiting for the worker, and then for its target's reply. It
// keeps copies: it outlives the dispatch.
class BlobjectCall : public Call
{
public:
    // onewayFailures: told if a oneway of the caller's fails on its way on;
    // own: where no request may go.
    BlobjectCall(const Ice::ObjectPrxPtr& prx, const UpstreamSessionPtr& s, const Reply& reply,
                 std::vector<Ice::Byte> in, const Ice::Current& cur, const RelayedFailuresPtr& relayed,
                 const OnewayFailureHandlerPtr& onewayFailures, const OwnEndpoint& own);

    void execute() override;
    void abandon() override;

    void response(bool ok, const ByteRange& outParams);
    // The forwarding has had its retries; the caller's repeats get this answer.
    void failed(const Ice::Exception& ex);

private:
    void sendOneway(const Ice::ObjectPrxPtr& target);
    void sendTwoway(const Ice::ObjectPrxPtr& target);

    const Ice::ObjectPrxPtr proxy;
    const UpstreamSessionPtr session;
    const Reply reply;
    const std::vector<Ice::Byte> inParams;
    const Ice::Current current;
    const RelayedFailuresPtr failures;
    const OnewayFailureHandlerPtr onewayFailures;
    const OwnEndpoint& own; // the forwarder's, which outlives the worker
};

}

#endif
