#ifndef FORWARDED_CALL_H
#define FORWARDED_CALL_H

#include <IceForward/Forwarding.h>
#include <OwnEndpoint.h>
#include <RelayedFailures.h>
#include <UpstreamSession.h>
#include <Worker.h>
#include <mapping/Mapping.h>

#include <Ice/Ice.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace IceForward
{

// What the caller is answered with when the forwarding failed: the failure
// as the router words it, standing for the one a direct call would have had
// (IceForward/Failures.h gives that back).
std::unique_ptr<Ice::Exception> answerFor(const Ice::Exception& failure);

// Whether a twoway handed to Ice is written yet (or failed before).
class Written
{
public:
    void set();
    void wait();

private:
    std::mutex _mutex;
    std::condition_variable _cond;
    bool _done = false;
};

// One request waiting for the worker, and then for its target's reply. It
// keeps copies: it outlives the dispatch.
class ForwardedCall : public Call
{
public:
    // onewayFailures: told if a oneway of the caller's fails on its way on;
    // outstanding: counts the call until it is answered (null: not counted);
    // own: where no request may go.
    ForwardedCall(const Ice::ObjectPrxPtr& prx, const UpstreamSessionPtr& s, const Reply& reply,
                 std::vector<Ice::Byte> in, const Ice::Current& cur, const RelayedFailuresPtr& relayed,
                 const OnewayFailuresPtr& onewayFailures, const std::shared_ptr<std::atomic<size_t>>& outstanding,
                 const OwnEndpoint& own);
    ~ForwardedCall() override;

    void execute() override;
    void abandon() override;

    void response(bool ok, const ByteRange& outParams);
    // The forwarding has had its retries; the caller's repeats get this answer.
    void failed(const Ice::Exception& ex);
    // The twoway is written to its connection.
    void sent(bool);

private:
    void sendOneway(const Ice::ObjectPrxPtr& target);
    void sendTwoway(const Ice::ObjectPrxPtr& target);
    // Tells the program's handler, if this is a forwarded oneway.
    void reportOneway(const Ice::Exception& failure);

    const Ice::ObjectPrxPtr proxy;
    const UpstreamSessionPtr session;
    const Reply reply;
    const std::vector<Ice::Byte> inParams;
    const Ice::Current current;
    const RelayedFailuresPtr failures;
    const OnewayFailuresPtr onewayFailures;
    const std::shared_ptr<Written> written;
    const std::shared_ptr<std::atomic<size_t>> outstanding;
    const OwnEndpoint& own; // the forwarder's, which outlives the worker
};

}

#endif
