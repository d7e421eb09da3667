#ifndef WORKER_CONTEXT_H
#define WORKER_CONTEXT_H

#include <OwnEndpoint.h>
#include <TargetQueues.h>
#include <Worker.h>

namespace IceForward
{

// What the calls of one worker share, handed to each call it is given: the
// worker, which holds the call while Ice writes it and says whether it
// stops, and the queues where the call waits for its target's turn. A
// call's ordering state lives here, not with the thread that runs it.
class WorkerContext
{
public:
    // own: where the adapter "forward" listens, which no call may reach.
    explicit WorkerContext(const OwnEndpoint& own);

    Worker& worker() const { return *_worker; }
    // The worker's alone.
    TargetQueues& queues() { return _queues; }

private:
    const OwnEndpoint _own;
    const WorkerPtr _worker;
    TargetQueues _queues;
};

}

#endif
