#include <Worker.h>

#include <chrono>
#include <thread>

namespace IceForward
{

namespace
{

// How long the worker looks for the next call before it sleeps. Waking a
// sleeping thread costs more than forwarding a request, and the next request
// of a busy caller usually comes within this time. A caller whose last call
// came later than that (a ticker, a user's clicks) would only pay for the
// spin: the worker then sleeps at once, until calls come closer again.
const std::chrono::microseconds spinTime(150);

void
relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// A step the worker takes for a call it has taken already.
class Step : public Call
{
public:
    explicit Step(std::function<void()> run) : _run(std::move(run)) {}

    void execute() override { _run(); }
    // The call it belongs to is answered by the worker's stop.
    void abandon() override {}

private:
    const std::function<void()> _run;
};

}

Worker::Worker(std::function<void()> s) :
    _stopped(std::move(s)),
    _id(std::thread::id()),
    _held(0),
    _closed(false),
    _running(false),
    _destroyed(false)
{
}

Worker::~Worker()
{
    // The running thread holds a reference: only it can let go of the last
    // one before a join, as it ends.
    if(_thread.joinable())
    {
        _thread.detach();
    }
}

void
Worker::start()
{
    const WorkerPtr self = shared_from_this();
    _thread = std::thread([self] { self->run(); });
}

void
Worker::join()
{
    _thread.join();
}

void
Worker::add(const CallPtr& call)
{
    {
        std::unique_lock<std::mutex> lock(_mutex);
        if(!_closed && !_destroyed)
        {
            _lastArrival = std::chrono::steady_clock::now();
            _calls.push_back(call);
            _changed.notify_all(); // the worker, or a drain waiting on the same condition
            return;
        }
    }
    call->abandon();
}

void
Worker::post(std::function<void()> step)
{
    std::unique_lock<std::mutex> lock(_mutex);
    if(!_destroyed)
    {
        _lastArrival = std::chrono::steady_clock::now();
        _calls.push_back(std::make_shared<Step>(std::move(step)));
        _changed.notify_all(); // the worker, or a drain waiting on the same condition
    }
}

void
Worker::hold()
{
    ++_held;
}

void
Worker::release()
{
    // Only a drain waits for the count to fall. Seen closed or not, the
    // drain sees this release: it closes before it looks at the count.
    if(--_held == 0 && _closed)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _changed.notify_all();
    }
}

bool
Worker::idle() const
{
    return !_running && _calls.empty() && _held == 0;
}

void
Worker::destroy()
{
    std::unique_lock<std::mutex> lock(_mutex);
    _destroyed = true;
    _changed.notify_all(); // the worker, and a drain waiting for it
}

void
Worker::drain(const Deadline& deadline)
{
    std::unique_lock<std::mutex> lock(_mutex);
    _closed = true;
    while(!_destroyed && !idle())
    {
        if(!deadline.bounded())
        {
            _changed.wait(lock);
        }
        else if(deadline.passed())
        {
            break;
        }
        else
        {
            _changed.wait_for(lock, deadline.left());
        }
    }
    _destroyed = true;
    _changed.notify_all();
}

bool
Worker::stopping() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _destroyed;
}

void
Worker::run()
{
    _id = std::this_thread::get_id();
    bool spin = false;
    while(true)
    {
        CallPtr call;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            if(_running)
            {
                _running = false;
                if(_closed)
                {
                    _changed.notify_all(); // the drain waits for the last call
                }
            }
            const std::chrono::steady_clock::time_point idleSince = std::chrono::steady_clock::now();
            const std::chrono::steady_clock::time_point spinUntil = idleSince + spinTime;
            while(spin && !_destroyed && _calls.empty() && std::chrono::steady_clock::now() < spinUntil)
            {
                lock.unlock();
                relax();
                lock.lock();
            }
            while(!_destroyed && _calls.empty())
            {
                _changed.wait(lock);
            }
            if(_destroyed)
            {
                break;
            }
            // A call that was waiting already, or came within the spin
            // time, says the next one is likely to come as soon.
            spin = _lastArrival < spinUntil;
            call = _calls.front();
            _calls.pop_front();
            _running = true;
        }
        call->execute();
    }

    if(_stopped)
    {
        _stopped();
    }
    // Whoever waits on these calls must get an answer, or it waits forever.
    std::list<CallPtr> left;
    {
        std::unique_lock<std::mutex> lock(_mutex);
        left.swap(_calls);
    }
    for(std::list<CallPtr>::const_iterator p = left.begin(); p != left.end(); ++p)
    {
        (*p)->abandon();
    }
    // A thread made later may be given the same id.
    _id = std::thread::id();
}

}
