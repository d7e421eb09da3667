#include <BlobjectCall.h>
#include <IceForward/Forwarding.h>

namespace IceForward
{

namespace
{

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
    // Holding the target, not just its address, keeps a new proxy from appearing at the same
    // address and matching by mistake. The oneway is stored first: if making it throws, the old
    // pair still belongs together.
    thread_local Ice::ObjectPrxPtr lastTarget;
    thread_local Ice::ObjectPrxPtr lastOneway;
    if(target.get() != lastTarget.get())
    {
        lastOneway = target->ice_oneway();
        lastTarget = target;
    }
    return lastOneway;
}

}

std::unique_ptr<Ice::Exception>
sessionLoss(const UpstreamSessionPtr& session)
{
    // Null without a session; callers then keep the failure they already have.
    return std::unique_ptr<Ice::Exception>(session ? session->failure().release() : nullptr);
}

BlobjectCall::BlobjectCall(const Ice::ObjectPrxPtr& prx, const UpstreamSessionPtr& s, const Reply& r,
                           std::vector<Ice::Byte> in,
                           const Ice::Current& cur, const RelayedFailuresPtr& relayed,
                           const OnewayFailureHandlerPtr& oneways, const OwnEndpoint& o) :
    proxy(prx), session(s), reply(r), inParams(std::move(in)), current(cur), failures(relayed), onewayFailures(oneways),
    own(o)
{
}

void
BlobjectCall::execute()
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
BlobjectCall::abandon()
{
    // Runs on the worker for calls left in the queue when it stops, and on the adding thread for
    // calls that come later.
    reply.failure(Ice::UnknownLocalException(__FILE__, __LINE__, "request not forwarded: the router is shut down"));
}

void
BlobjectCall::response(bool ok, const ByteRange& outParams)
{
    reply.response(ok, outParams);
}

void
BlobjectCall::failed(const Ice::Exception& ex)
{
    std::unique_ptr<Ice::Exception> lost = sessionLoss(session);
    const Ice::Exception& failure = lost ? *lost : ex;
    // Recorded before the caller is answered: its middleware may repeat the request as soon as the
    // answer arrives, and dispatch() must find the failure by then.
    failures->relayed(current, inParams, proxy, failure);
    reply.failure(failure);
    // The caller of a oneway does not listen for the answer above.
    if(onewayFailures && isOneway(current.ctx))
    {
        try
        {
            // A oneway reaches this point only from the catch in execute(), so the handler runs on
            // the worker.
            onewayFailures->onewayFailed(current.facet.empty() ? proxy : proxy->ice_facet(current.facet),
                                         current.operation, failure);
        }
        catch(...)
        {
            // The program's handler failing must not stop the worker.
        }
    }
}

void
BlobjectCall::sendOneway(const Ice::ObjectPrxPtr& target)
{
    std::vector<Ice::Byte> outParams;
    // A oneway has no reply to wait for: this returns once the request is sent, with empty
    // results, and a failure to send is thrown to execute().
    bool ok = target->ice_invoke(current.operation, current.mode, inParams, outParams, current.ctx);
    reply.response(ok, outParams);
}

void
BlobjectCall::sendTwoway(const Ice::ObjectPrxPtr& target)
{
    // The worker drops its reference when execute() returns, before the reply is in; this one,
    // held by the callbacks, keeps the call alive until then.
    IceUtil::Handle<BlobjectCall> self(this);
#ifdef ICE_CPP11_MAPPING
    target->ice_invokeAsync(
        current.operation, current.mode, ByteRange(inParams.data(), inParams.data() + inParams.size()),
        [self](bool ok, const ByteRange& outParams) { self->response(ok, outParams); },
        [self](std::exception_ptr failure) {
            try
            {
                std::rethrow_exception(failure);
            }
            catch(const Ice::Exception& ex)
            {
                self->failed(ex);
            }
            catch(const std::exception& ex)
            {
                self->reply.failure(ex);
            }
        },
        nullptr, current.ctx);
#else
    target->begin_ice_invoke(current.operation, current.mode, inParams, current.ctx,
        Ice::newCallback_Object_ice_invoke(self, &BlobjectCall::response, &BlobjectCall::failed));
#endif
}

}
