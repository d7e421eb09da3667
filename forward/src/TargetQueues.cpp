#include <TargetQueues.h>

namespace IceForward
{

TargetQueues::TargetQueues(Worker& worker, const OwnEndpoint& own) : _worker(worker), _own(own)
{
}

void
TargetQueues::take(const ForwardedCallPtr& call)
{
    const Ice::Identity& id = call->proxy()->ice_getIdentity();
    Queue& queue = _queues[id];
    queue.waiting.push_back(call);
    if(queue.waiting.size() == 1)
    {
        pump(id, queue);
    }
}

void
TargetQueues::abandonAll()
{
    for(auto& target : _queues)
    {
        std::deque<ForwardedCallPtr> left;
        left.swap(target.second.waiting);
        for(const ForwardedCallPtr& call : left)
        {
            call->abandon();
        }
    }
}

void
TargetQueues::pump(const Ice::Identity& id, Queue& queue)
{
    while(!queue.blocked && !queue.waiting.empty())
    {
        const ForwardedCallPtr call = queue.waiting.front();
        // The upstream router serves no request, a lookup included, before its session.
        if(!call->sessionOpened())
        {
            queue.waiting.pop_front();
            continue;
        }
        Route& route = routeOf(queue, *call);
        if(ready(id, queue, route))
        {
            queue.waiting.pop_front();
            queue.last = &route;
            queue.lastWritten = call->written();
            call->send(route.proxy);
        }
    }
}

TargetQueues::Route&
TargetQueues::routeOf(Queue& queue, const ForwardedCall& call)
{
    const RouteKey key(call.facet(), call.oneway());
    std::map<RouteKey, Route>::iterator p = queue.routes.find(key);
    if(p == queue.routes.end())
    {
        Ice::ObjectPrxPtr proxy = key.first.empty() ? call.proxy() : call.proxy()->ice_facet(key.first);
        Route route;
        route.proxy = key.second ? proxy->ice_oneway() : proxy;
        p = queue.routes.insert(std::make_pair(key, route)).first;
    }
    return p->second;
}

bool
TargetQueues::ready(const Ice::Identity& id, Queue& queue, Route& route)
{
    // Ice keeps the order on one proxy only: on another, while a connection
    // is still being made, it may write this call before the last one.
    if(queue.last && queue.last != &route && queue.lastWritten)
    {
        Worker* worker = &_worker;
        if(!queue.lastWritten->whenSet([worker, this, id] { worker->post([this, id] { resume(id); }); }))
        {
            queue.blocked = true;
            return false;
        }
        queue.lastWritten.reset();
    }

    const Ice::ConnectionPtr connection = route.proxy->ice_getCachedConnection();
    if(connection ? connection == route.passed : route.collocated)
    {
        return true;
    }
    if(!connection)
    {
        const ForwardedCallPtr& call = queue.waiting.front();
        lookUp(id, queue, RouteKey(call->facet(), call->oneway()), route);
        return false;
    }
    if(std::unique_ptr<Ice::Exception> refusal = _own.refusal(route.proxy, connection))
    {
        refuseFirst(queue, *refusal);
        return false;
    }
    route.passed = connection;
    return true;
}

void
TargetQueues::refuseFirst(Queue& queue, const Ice::Exception& refusal)
{
    const ForwardedCallPtr call = queue.waiting.front();
    queue.waiting.pop_front();
    call->failed(refusal);
}

void
TargetQueues::lookUp(const Ice::Identity& id, Queue& queue, const RouteKey& key, Route& route)
{
    queue.blocked = true;
    Worker* worker = &_worker;
    try
    {
        lookUpConnection(
            route.proxy,
            [worker, this, id, key](const Ice::ConnectionPtr& connection) {
                worker->post([this, id, key, connection] { found(id, key, connection, nullptr); });
            },
            [worker, this, id, key](const Ice::Exception& ex) {
                const std::shared_ptr<Ice::Exception> failure(cloneOf(ex));
                worker->post([this, id, key, failure] { found(id, key, nullptr, failure); });
            });
    }
    catch(const Ice::Exception& ex)
    {
        const std::shared_ptr<Ice::Exception> failure(cloneOf(ex));
        worker->post([this, id, key, failure] { found(id, key, nullptr, failure); });
    }
}

void
TargetQueues::found(const Ice::Identity& id, const RouteKey& key, const Ice::ConnectionPtr& connection,
                    const std::shared_ptr<Ice::Exception>& failure)
{
    Queue& queue = _queues[id];
    queue.blocked = false;
    if(failure)
    {
        // The calls waiting meanwhile were waiting for the same connect, as
        // they would have in Ice without the router: they fail with it.
        std::deque<ForwardedCallPtr> failed;
        failed.swap(queue.waiting);
        for(const ForwardedCallPtr& call : failed)
        {
            call->failed(*failure);
        }
        return;
    }
    Route& route = queue.routes[key];
    if(std::unique_ptr<Ice::Exception> refusal = _own.refusal(route.proxy, connection))
    {
        refuseFirst(queue, *refusal);
    }
    else if(connection)
    {
        route.passed = connection;
    }
    else
    {
        route.collocated = true;
    }
    pump(id, queue);
}

void
TargetQueues::resume(const Ice::Identity& id)
{
    Queue& queue = _queues[id];
    queue.blocked = false;
    queue.lastWritten.reset();
    pump(id, queue);
}

}
