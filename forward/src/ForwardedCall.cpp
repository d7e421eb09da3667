#include <ForwardedCall.h>
#include <IceForward/Forwarding.h>
#include <OriginalFailures.h>

#include <sstream>

namespace IceForward
{

namespace
{

// The answer of a request the teardown keeps from its target.
const char* const notForwarded = "request not forwarded: the router is shut down";

bool
isOneway(const Ice::Context& context)
{
    Ice::Context::const_iterator p = context.find(forwardContextKey);
    return p != context.end() && p->second == forwardOnewayValue;
}

// A new ice_oneway() proxy has no connection of its own and must find one on
// its first send; reusing the last one spares that on every oneway. Only the
// worker thread calls this, so the cache needs no lock; it goes with the thread.
Ice::ObjectPrxPtr
onewayOf(const Ice::ObjectPrxPtr& target)
{
    thread_local Ice::ObjectPrxPtr lastTarget;
    thread_local Ice::ObjectPrxPtr lastOneway;
    if(target.get() != lastTarget.get())
    {
        lastOneway = target->ice_oneway();
        lastTarget = target;
    }
    return lastOneway;
}

// The last twoway the worker handed to Ice, while its connection may not be
// up yet: a oneway sent meanwhile would go by another proxy, whose request
// Ice may write first once the connection is up. The worker's alone.
thread_local std::shared_ptr<Written> lastTwoway;

// What a call without the router would have failed with.
const Ice::Exception&
originalOf(const Ice::Exception& failure)
{
    const UpstreamSessionException* session = dynamic_cast<const UpstreamSessionException*>(&failure);
    return session && session->cause ? *session->cause : failure;
}

}

void
Written::set()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _done = true;
    _cond.notify_all();
}

void
Written::wait()
{
    std::unique_lock<std::mutex> lock(_mutex);
    _cond.wait(lock, [this] { return _done; });
}

std::unique_ptr<Ice::Exception>
answerFor(const Ice::Exception& failure)
{
    if(relayedAsItIs(failure))
    {
        return cloneOf(failure);
    }
    std::ostringstream text;
    text << failure;
    return OriginalFailures::instance().relayed(text.str(), originalOf(failure));
}

ForwardedCall::ForwardedCall(const Ice::ObjectPrxPtr& prx, const UpstreamSessionPtr& s, const Reply& r,
                             std::vector<Ice::Byte> in,
                             const Ice::Current& cur, const RelayedFailuresPtr& relayed,
                             const OnewayFailuresPtr& oneways, const std::shared_ptr<std::atomic<size_t>>& counted,
                             const OwnEndpoint& o) :
    proxy(prx), session(s), reply(r), inParams(std::move(in)), current(cur), failures(relayed), onewayFailures(oneways),
    written(std::make_shared<Written>()), outstanding(counted), own(o)
{
    if(outstanding)
    {
        ++*outstanding;
    }
}

ForwardedCall::~ForwardedCall()
{
    // Answered, or abandoned with a failure, by now.
    if(outstanding)
    {
        --*outstanding;
    }
}

void
ForwardedCall::execute()
{
    try
    {
        if(session)
        {
            session->ensure();
        }
        Ice::ObjectPrxPtr target = current.facet.empty() ? proxy : proxy->ice_facet(current.facet);
        if(isOneway(current.ctx))
        {
            const Ice::ObjectPrxPtr oneway = onewayOf(target);
            own.refuseLoop(oneway);
            sendOneway(oneway);
        }
        else
        {
            own.refuseLoop(target);
            sendTwoway(target);
        }
    }
    catch(const Ice::Exception& ex)
    {
        failed(ex);
    }
    catch(const std::exception& ex)
    {
        reply.failure(ex);
    }
    catch(...)
    {
        reply.failure(Ice::UnknownException(__FILE__, __LINE__, "request not forwarded"));
    }
}

void
ForwardedCall::abandon()
{
    // As the caller's own middleware would end the call once the teardown
    // has destroyed the communicator.
    reply.failure(*OriginalFailures::instance().relayed(notForwarded,
                                                        Ice::CommunicatorDestroyedException(__FILE__, __LINE__)));
    reportOneway(Ice::UnknownLocalException(__FILE__, __LINE__, notForwarded));
}

void
ForwardedCall::response(bool ok, const ByteRange& outParams)
{
    written->set();
    reply.response(ok, outParams);
}

void
ForwardedCall::sent(bool)
{
    written->set();
}

void
ForwardedCall::failed(const Ice::Exception& ex)
{
    written->set();
    std::unique_ptr<Ice::Exception> lost = sessionLoss(session);
    const Ice::Exception& failure = lost ? *lost : ex;
    const std::unique_ptr<Ice::Exception> answer = answerFor(failure);
    failures->relayed(current, inParams, proxy, *answer);
    reply.failure(*answer);
    if(Worker::stoppingHere())
    {
        // Cut off by the teardown's close or destroy, which is what failed.
        std::ostringstream os;
        os << notForwarded << " (" << originalOf(failure) << ")";
        reportOneway(Ice::UnknownLocalException(__FILE__, __LINE__, os.str()));
    }
    else
    {
        reportOneway(originalOf(failure));
    }
}

void
ForwardedCall::reportOneway(const Ice::Exception& failure)
{
    // The caller of a oneway does not listen for its answer.
    if(!onewayFailures || !isOneway(current.ctx))
    {
        return;
    }
    onewayFailures->report(current.facet.empty() ? proxy : proxy->ice_facet(current.facet), current.operation,
                           failure);
}

void
ForwardedCall::sendOneway(const Ice::ObjectPrxPtr& target)
{
    if(lastTwoway)
    {
        // Bounded by its connect, as this oneway's own send would be.
        lastTwoway->wait();
        lastTwoway.reset();
    }
    std::vector<Ice::Byte> outParams;
    bool ok = target->ice_invoke(current.operation, current.mode, inParams, outParams, current.ctx);
    reply.response(ok, outParams);
}

void
ForwardedCall::sendTwoway(const Ice::ObjectPrxPtr& target)
{
    IceUtil::Handle<ForwardedCall> self(this);
    TwowayHandlers handlers;
    handlers.response = [self](bool ok, const ByteRange& outParams) { self->response(ok, outParams); };
    handlers.failed = [self](const Ice::Exception& ex) { self->failed(ex); };
    handlers.failedOtherwise = [self](const std::exception& ex) {
        self->written->set();
        self->reply.failure(ex);
    };
    handlers.sent = [self](bool sentSynchronously) { self->sent(sentSynchronously); };
    invokeTwoway(target, current, inParams, handlers);
    lastTwoway = written; // once Ice has it: from now on it ends in one of the callbacks
}

}
