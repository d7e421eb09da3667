#include <Answers.h>
#include <ForcedClose.h>
#include <ForwardedCall.h>
#include <Forwarder.h>

namespace IceForward
{

Forwarder::Forwarder(const Ice::RouterPrxPtr& upstream, const UpstreamSessionPtr& session,
                     const Ice::PropertiesPtr& properties, const OwnEndpoint& own,
                     const std::function<void()>& dropOthers) :
    _upstream(upstream),
    _session(session),
    _repeatedFailures(RepeatedFailures::fromProperties(properties)),
    _context(std::make_shared<WorkerContext>(own)),
    _onewayFailures(std::make_shared<OnewayFailures>()),
    _outstanding(std::make_shared<std::atomic<size_t>>(0)),
    _dropOthers(dropOthers),
    _joined(false)
{
    _context->worker().start();
}

void
Forwarder::dispatch(const Reply& reply, std::vector<Ice::Byte> inParams, const Ice::Current& current)
{
    Ice::ObjectPrxPtr proxy;
    OnewayFailuresPtr oneways;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        oneways = _onewayFailures;
        std::map<Ice::Identity, Ice::ObjectPrxPtr>::const_iterator p = _proxies.find(current.id);
        if(p != _proxies.end())
        {
            proxy = p->second;
        }
    }

    if(!proxy)
    {
        reply.failure(Ice::ObjectNotExistException(__FILE__, __LINE__, current.id, current.facet, current.operation));
        return;
    }
    if(std::unique_ptr<Ice::Exception> failure = _repeatedFailures->repeated(current, inParams))
    {
        // The session may have been found lost since the failure was relayed.
        std::unique_ptr<Ice::Exception> lost = sessionLoss(_session);
        reply.failure(lost ? *answerFor(*lost) : *failure);
        return;
    }
    // A oneway's caller waits for no answer.
    _context->worker().add(std::make_shared<ForwardedCall>(proxy, _session, reply, std::move(inParams), current,
                                                           _repeatedFailures, oneways,
                                                           current.requestId != 0 ? _outstanding : nullptr, _context));
}

void
Forwarder::setOnewayFailures(const OnewayFailuresPtr& oneways)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _onewayFailures = oneways;
}

Ice::ObjectPrxPtr
Forwarder::add(const Ice::ObjectPrxPtr& proxy)
{
    std::lock_guard<std::mutex> lock(_mutex);
    Ice::ObjectPrxPtr stored = proxy->ice_facet("")->ice_twoway()->ice_router(_upstream);
    return _proxies.insert(std::make_pair(proxy->ice_getIdentity(), stored)).first->second;
}

void
Forwarder::shutdown(const Deadline& deadline)
{
    // What the router has taken is sent on first: a oneway the program sent
    // last is as good as delivered to it. The connections and the session
    // are still needed for that.
    _context->worker().drain(deadline);
    if(deadline.bounded())
    {
        // The upstream router's connection too, once the worker has asked
        // for a session: it may be waiting there for an answer that never comes.
        std::vector<Ice::ObjectPrxPtr> targets;
        if(_session && _session->asked())
        {
            targets.push_back(_upstream);
        }
        {
            std::lock_guard<std::mutex> lock(_mutex);
            for(const auto& proxy : _proxies)
            {
                targets.push_back(proxy.second);
            }
        }
        const std::shared_ptr<ForcedClose> close = std::make_shared<ForcedClose>(targets, _dropOthers);
        _closeTimer.reset(new Timer);
        _closeTimer->schedule([close] { close->run(); }, deadline.left());
    }
    if(_session)
    {
        _session->destroy(deadline.left());
    }
}

void
Forwarder::destroy()
{
    if(_closeTimer)
    {
        // No forced close runs once the router is gone.
        _closeTimer->destroy();
    }
    _context->worker().destroy();
    if(!_joined)
    {
        _joined = true;
        _context->worker().join();
    }
}

}
