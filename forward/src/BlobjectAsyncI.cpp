#include <BlobjectAsyncI.h>
#include <BlobjectCall.h>
#include <ForcedClose.h>

namespace IceForward
{

BlobjectAsyncI::BlobjectAsyncI(const Ice::RouterPrx& up, const UpstreamSessionPtr& s,
                               const Ice::PropertiesPtr& properties) :
    callQueue(new CallQueue),
    upstream(up),
    session(s),
    relayedFailures(RelayedFailures::fromProperties(properties)),
    joined(false)
{
    callQueue->start();
}

void
BlobjectAsyncI::ice_invoke_async(const Ice::AMD_Object_ice_invokePtr& cb, const std::vector<Ice::Byte>& inParams,
                                 const Ice::Current& current)
{
    Ice::ObjectPrx proxy;
    OnewayFailureHandlerPtr onewayFailures;
    {
        Lock lock(*this);
        onewayFailures = onewayFailureHandler;
        std::map<Ice::Identity, Ice::ObjectPrx>::const_iterator p = proxies.find(current.id);
        if(p != proxies.end())
        {
            proxy = p->second;
        }
    }

    if(!proxy)
    {
        answerFailure(cb, Ice::ObjectNotExistException(__FILE__, __LINE__, current.id, current.facet,
                                                        current.operation));
        return;
    }
    if(std::unique_ptr<Ice::Exception> failure = relayedFailures->repeated(current, inParams))
    {
        // The session may have been found lost since the failure was relayed.
        std::unique_ptr<Ice::Exception> lost = sessionLoss(session);
        answerFailure(cb, lost ? *lost : *failure);
        return;
    }
    callQueue->add(new BlobjectCall(proxy, session, cb, inParams, current, relayedFailures, onewayFailures));
}

void
BlobjectAsyncI::setOnewayFailureHandler(const OnewayFailureHandlerPtr& handler)
{
    Lock lock(*this);
    onewayFailureHandler = handler;
}

Ice::ObjectPrx
BlobjectAsyncI::add(const Ice::ObjectPrx& proxy)
{
    Lock lock(*this);
    Ice::ObjectPrx stored = proxy->ice_facet("")->ice_twoway()->ice_router(upstream);
    return proxies.insert(std::make_pair(proxy->ice_getIdentity(), stored)).first->second;
}

void
BlobjectAsyncI::shutdown(const IceUtil::Time& closeTimeout)
{
    callQueue->destroy();
    if(closeTimeout >= IceUtil::Time())
    {
        // The upstream router's connection too, once the worker has asked
        // for a session: it may be waiting there for an answer that never comes.
        std::vector<Ice::ObjectPrx> targets;
        if(session && session->asked())
        {
            targets.push_back(upstream);
        }
        {
            Lock lock(*this);
            for(std::map<Ice::Identity, Ice::ObjectPrx>::const_iterator p = proxies.begin(); p != proxies.end(); ++p)
            {
                targets.push_back(p->second);
            }
        }
        closeTimer = new IceUtil::Timer;
        closeTimer->schedule(new ForcedClose(targets), closeTimeout);
    }
    if(session)
    {
        session->destroy(closeTimeout);
    }
}

void
BlobjectAsyncI::destroy()
{
    if(closeTimer)
    {
        closeTimer->destroy();
    }
    callQueue->destroy();
    // A thread can be joined only once, so a second destroy() skips this. On the worker itself the
    // join would wait for its own end.
    if(!joined)
    {
        joined = true;
        callQueue->getThreadControl().join();
    }
}

}
