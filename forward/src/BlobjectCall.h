#ifndef BLOBJECT_CALL_H
#define BLOBJECT_CALL_H

#include <CallQueue.h>
#include <IceForward/Forwarding.h>
#include <RelayedFailures.h>
#include <UpstreamSession.h>

#include <Ice/Ice.h>

#include <memory>
#include <vector>

namespace IceForward
{

// Answering twice, or on a connection that is gone, has nobody left to tell.
void answerFailure(const Ice::AMD_Object_ice_invokePtr&, const std::exception&);

// A request that fails through the upstream router as its session goes
// fails because of that, which says more than the broken connection.
std::unique_ptr<Ice::Exception> sessionLoss(const UpstreamSessionPtr&);

// One request waiting for the worker, and then for its target's reply. It
// keeps copies: it outlives the dispatch.
class BlobjectCall : public Call
{
public:
    // onewayFailures: told if a oneway of the caller's fails on its way on.
    BlobjectCall(const Ice::ObjectPrx& prx, const UpstreamSessionPtr& s, const Ice::AMD_Object_ice_invokePtr& cb,
                 const std::vector<Ice::Byte>& in, const Ice::Current& cur, const RelayedFailuresPtr& relayed,
                 const OnewayFailureHandlerPtr& onewayFailures);

    void execute() override;
    void abandon() override;

    void response(bool ok, const std::pair<const Ice::Byte*, const Ice::Byte*>& outParams);
    // The forwarding has had its retries; the caller's repeats get this answer.
    void failed(const Ice::Exception& ex);

private:
    void sendOneway(const Ice::ObjectPrx& target);
    void sendTwoway(const Ice::ObjectPrx& target);

    const Ice::ObjectPrx proxy;
    const UpstreamSessionPtr session;
    const Ice::AMD_Object_ice_invokePtr callback;
    const std::vector<Ice::Byte> inParams;
    const Ice::Current current;
    const RelayedFailuresPtr failures;
    const OnewayFailureHandlerPtr onewayFailures;
};

}

#endif
