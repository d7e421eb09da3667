#ifndef TARGET_QUEUES_H
#define TARGET_QUEUES_H

#include <ForwardedCall.h>
#include <OwnEndpoint.h>
#include <Worker.h>

#include <Ice/Ice.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace IceForward
{

// The calls the worker has taken, each in its target's queue: a target's
// calls are handed to Ice in their order, one once the one before it was
// (Ice keeps the order of the calls it has on one proxy), and a target that
// is slow to connect, to locate or to take what is written holds up its own
// calls only. Before a target's first call, and whenever its requests are
// to take a new connection, the connection is looked up without waiting
// and looked at: nothing goes to the router itself. Only the worker touches it.
class TargetQueues
{
public:
    TargetQueues(Worker& worker, const OwnEndpoint& own);

    // Queues a call behind the earlier ones to its target, and sends on
    // what can go now.
    void take(const ForwardedCallPtr&);

    // The worker stops: the calls still queued are answered with a failure,
    // in their order.
    void abandonAll();

private:
    // A proxy the calls of a target are sent on: the target's own, its
    // oneway twin, a facet's.
    struct Route
    {
        Ice::ObjectPrxPtr proxy;
        Ice::ConnectionPtr passed; // the last connection found not to lead to the router
        bool collocated = false;   // found to be served in this process, not by the router
    };
    typedef std::pair<std::string, bool> RouteKey; // facet, oneway

    struct Queue
    {
        std::deque<ForwardedCallPtr> waiting;
        std::map<RouteKey, Route> routes;
        const Route* last = nullptr; // the route of the last call handed to Ice
        std::shared_ptr<Written> lastWritten;
        bool blocked = false; // a lookup or a write is awaited
    };

    // Sends on the queue's calls until one has to wait.
    void pump(const Ice::Identity&, Queue&);
    Route& routeOf(Queue&, const ForwardedCall&);
    // Whether the first call may go on route now; if not, it was refused,
    // or the queue waits for what it needs.
    bool ready(const Ice::Identity&, Queue&, Route&);
    // Fails the first call: its target is the router itself.
    void refuseFirst(Queue&, const Ice::Exception& refusal);
    void lookUp(const Ice::Identity&, Queue&, const RouteKey&, Route&);
    // The lookup's answer, back on the worker.
    void found(const Ice::Identity&, const RouteKey&, const Ice::ConnectionPtr&,
               const std::shared_ptr<Ice::Exception>& failure);
    void resume(const Ice::Identity&);

    Worker& _worker;
    const OwnEndpoint& _own;
    std::map<Ice::Identity, Queue> _queues;
};

}

#endif
