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
Ice::ObjectPrx
onewayOf(const Ice::ObjectPrx& target)
{
    thread_local Ice::ObjectPrx lastTarget;
    thread_local Ice::ObjectPrx lastOneway;
    if(target.get() != lastTarget.get())
    {
        lastOneway = target->ice_oneway();
        lastTarget = target;
    }
    return lastOneway;
}

}

void
answerFailure(const Ice::AMD_Object_ice_invokePtr& callback, const std::exception& ex)
{
    try
    {
        callback->ice_exception(ex);
    }
    catch(...)
    {
    }
}

std::unique_ptr<Ice::Exception>
sessionLoss(const UpstreamSessionPtr& session)
{
    return std::unique_ptr<Ice::Exception>(session ? session->failure().release() : nullptr);
}

BlobjectCall::BlobjectCall(const Ice::ObjectPrx& prx, const UpstreamSessionPtr& s,
                           const Ice::AMD_Object_ice_invokePtr& cb, const std::vector<Ice::Byte>& in,
                           const Ice::Current& cur, const RelayedFailuresPtr& relayed,
                           const OnewayFailureHandlerPtr& oneways) :
    proxy(prx), session(s), callback(cb), inParams(in), current(cur), failures(relayed), onewayFailures(oneways)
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
        Ice::ObjectPrx target = current.facet.empty() ? proxy : proxy->ice_facet(current.facet);
        if(isOneway(current.ctx))
        {
            sendOneway(onewayOf(target));
        }
        else
        {
            sendTwoway(target);
        }
    }
    catch(const Ice::Exception& ex)
    {
        failed(ex);
    }
    catch(const std::exception& ex)
    {
        answerFailure(callback, ex);
    }
    catch(...)
    {
        answerFailure(callback, Ice::UnknownException(__FILE__, __LINE__, "request not forwarded"));
    }
}

void
BlobjectCall::abandon()
{
    answerFailure(callback, Ice::UnknownLocalException(__FILE__, __LINE__,
                                                       "request not forwarded: the router is shut down"));
}

void
BlobjectCall::response(bool ok, const std::pair<const Ice::Byte*, const Ice::Byte*>& outParams)
{
    callback->ice_response(ok, outParams);
}

void
BlobjectCall::failed(const Ice::Exception& ex)
{
    std::unique_ptr<Ice::Exception> lost = sessionLoss(session);
    const Ice::Exception& failure = lost ? *lost : ex;
    failures->relayed(current, inParams, proxy, failure);
    answerFailure(callback, failure);
    // The caller of a oneway does not listen for the answer above.
    if(onewayFailures && isOneway(current.ctx))
    {
        try
        {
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
BlobjectCall::sendOneway(const Ice::ObjectPrx& target)
{
    std::vector<Ice::Byte> outParams;
    bool ok = target->ice_invoke(current.operation, current.mode, inParams, outParams, current.ctx);
    callback->ice_response(ok, outParams);
}

void
BlobjectCall::sendTwoway(const Ice::ObjectPrx& target)
{
    target->begin_ice_invoke(current.operation, current.mode, inParams, current.ctx,
        Ice::newCallback_Object_ice_invoke(IceUtil::Handle<BlobjectCall>(this), &BlobjectCall::response,
                                           &BlobjectCall::failed));
}

}
