#include <ForcedClose.h>
#include <ForwardedCall.h>
#include <Forwarder.h>

namespace IceForward
{

Forwarder::Forwarder(const Ice::RouterPrxPtr& up, const UpstreamSessionPtr& s,
                     const Ice::PropertiesPtr& properties, const Ice::EndpointSeq& listening,
                     const std::function<void()>& others) :
    upstream(up),
    session(s),
    relayedFailures(RelayedFailures::fromProperties(properties)),
    ownEndpoint(listening),
    worker(new Worker([this] { queues.abandonAll(); })),
    queues(*worker, ownEndpoint),
    onewayFailures(std::make_shared<OnewayFailures>()),
    outstanding(std::make_shared<std::atomic<size_t>>(0)),
    dropOthers(others),
    joined(false)
{
    worker->start();
}

void
Forwarder::dispatch(const Reply& reply, std::vector<Ice::Byte> inParams, const Ice::Current& current)
{
    Ice::ObjectPrxPtr proxy;
    OnewayFailuresPtr oneways;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        oneways = onewayFailures;
        std::map<Ice::Identity, Ice::ObjectPrxPtr>::const_iterator p = proxies.find(current.id);
        if(p != proxies.end())
        {
            proxy = p->second;
        }
    }

    if(!proxy)
    {
        reply.failure(Ice::ObjectNotExistException(__FILE__, __LINE__, current.id, current.facet, current.operation));
        return;
    }
    if(std::unique_ptr<Ice::Exception> failure = relayedFailures->repeated(current, inParams))
    {
        // The session may have been found lost since the failure was relayed.
        std::unique_ptr<Ice::Exception> lost = sessionLoss(session);
        reply.failure(lost ? *answerFor(*lost) : *failure);
        return;
    }
    // A oneway's caller waits for no answer.
    worker->add(new ForwardedCall(proxy, session, reply, std::move(inParams), current, relayedFailures, oneways,
                                  current.requestId != 0 ? outstanding : nullptr, worker, queues));
}

void
Forwarder::setOnewayFailures(const OnewayFailuresPtr& oneways)
{
    std::lock_guard<std::mutex> lock(_mutex);
    onewayFailures = oneways;
}

Ice::ObjectPrxPtr
Forwarder::add(const Ice::ObjectPrxPtr& proxy)
{
    std::lock_guard<std::mutex> lock(_mutex);
    Ice::ObjectPrxPtr stored = proxy->ice_facet("")->ice_twoway()->ice_router(upstream);
    return proxies.insert(std::make_pair(proxy->ice_getIdentity(), stored)).first->second;
}

void
Forwarder::shutdown(const Deadline& deadline)
{
    // What the router has taken is sent on first: a oneway the program sent
    // last is as good as delivered to it. The connections and the session
    // are still needed for that.
    worker->drain(deadline);
    if(deadline.bounded())
    {
        // The upstream router's connection too, once the worker has asked
        // for a session: it may be waiting there for an answer that never comes.
        std::vector<Ice::ObjectPrxPtr> targets;
        if(session && session->asked())
        {
            targets.push_back(upstream);
        }
        {
            std::lock_guard<std::mutex> lock(_mutex);
            for(std::map<Ice::Identity, Ice::ObjectPrxPtr>::const_iterator p = proxies.begin(); p != proxies.end(); ++p)
            {
                targets.push_back(p->second);
            }
        }
        closeTimer = new IceUtil::Timer;
        closeTask = ICE_MAKE_SHARED(ForcedClose, targets, dropOthers);
        // IceUtil::Timer takes an IceUtil::Time.
        closeTimer->schedule(closeTask, IceUtil::Time::microSeconds(
            std::chrono::duration_cast<std::chrono::microseconds>(deadline.left()).count()));
    }
    if(session)
    {
        session->destroy(deadline.left());
    }
}

void
Forwarder::destroy()
{
    if(closeTimer)
    {
        // The task is freed here once the timer's thread is joined, never
        // on that thread while this one still lets go of its handle.
        closeTimer->destroy();
        closeTask = ICE_NULLPTR;
    }
    worker->destroy();
    if(!joined)
    {
        joined = true;
        worker->join();
    }
}

}
