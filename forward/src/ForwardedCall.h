#ifndef FORWARDED_CALL_H
#define FORWARDED_CALL_H

#include <IceForward/Forwarding.h>
#include <RepeatedFailures.h>
#include <UpstreamSession.h>
#include <Worker.h>
#include <mapping/Mapping.h>

#include <Ice/Ice.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace IceForward
{

class WorkerContext;

// Whether a call handed to Ice is written yet (or failed, or was abandoned).
class Written
{
public:
    // True the first time only.
    bool set();
    // False if not written yet: then then runs once it is (on the thread
    // that sets it), and true, with then not run, if it is already.
    bool whenSet(std::function<void()> then);

private:
    std::mutex _mutex;
    bool _done = false;
    std::function<void()> _then;
};

// One request waiting for the worker, and then for its target's reply. It
// keeps copies: it outlives the dispatch.
class ForwardedCall : public Call
{
public:
    // onewayFailures: told if a oneway of the caller's fails on its way on;
    // outstanding: counts the call until it is answered (null: not counted);
    // context: the worker's that runs it, where it waits for its turn among
    // its target's calls.
    ForwardedCall(const Ice::ObjectPrxPtr& proxy, const UpstreamSessionPtr& session, const Reply& reply,
                  std::vector<Ice::Byte> inParams, const Ice::Current& current, const RepeatedFailuresPtr& failures,
                  const OnewayFailuresPtr& onewayFailures, const std::shared_ptr<std::atomic<size_t>>& outstanding,
                  const std::shared_ptr<WorkerContext>& context);
    ~ForwardedCall() override;

    // Queues the call behind its target's earlier ones.
    void execute() override;
    // Answers it with a failure: it will not be forwarded.
    void abandon() override;

    // The target the router holds for the call's identity.
    const Ice::ObjectPrxPtr& proxy() const { return _proxy; }
    const std::string& facet() const { return _current.facet; }
    // Sent on oneway: a oneway request of the caller's, or one that asks for it.
    bool oneway() const;
    const std::shared_ptr<Written>& written() const { return _written; }

    // On the worker, when its turn has come: opens the upstream router's
    // session if there is none yet; false if the call failed for it.
    bool sessionOpened();
    // Then hands the request to Ice for target, the proxy of the call's own
    // facet and mode.
    void send(const Ice::ObjectPrxPtr& target);
    // The forwarding failed (had its retries); the caller's repeats get this answer.
    void failed(const Ice::Exception& ex);

private:
    std::shared_ptr<ForwardedCall> self() { return std::static_pointer_cast<ForwardedCall>(shared_from_this()); }

    void response(bool ok, const ByteRange& outParams);
    void sent();
    // Lets the worker's drain go on once Ice is done writing the call.
    void letGo();
    // Tells the program's handler, if this is a forwarded oneway.
    void reportOneway(const Ice::Exception& failure);

    const Ice::ObjectPrxPtr _proxy;
    const UpstreamSessionPtr _session;
    const Reply _reply;
    const std::vector<Ice::Byte> _inParams;
    const Ice::Current _current;
    const RepeatedFailuresPtr _failures;
    const OnewayFailuresPtr _onewayFailures;
    const std::shared_ptr<Written> _written;
    const std::shared_ptr<std::atomic<size_t>> _outstanding;
    const std::shared_ptr<WorkerContext> _context;
    bool _held; // counted by the worker's hold()
};
typedef std::shared_ptr<ForwardedCall> ForwardedCallPtr;

}

#endif
