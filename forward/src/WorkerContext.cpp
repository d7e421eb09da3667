#include <WorkerContext.h>

namespace IceForward
{

WorkerContext::WorkerContext(const OwnEndpoint& own) :
    _own(own),
    _worker(std::make_shared<Worker>([this] { _queues.abandonAll(); })),
    _queues(*_worker, _own)
{
}

}
