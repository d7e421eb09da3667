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

// The worker this thread is, if any.
thread_local Worker* runningWorker = nullptr;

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
    stopped(std::move(s)),
    held(0),
    closed(false),
    running(false),
    destroyed(false)
{
}

Worker::~Worker()
{
    // The running thread holds a reference: only it can let go of the last
    // one before a join, as it ends.
    if(thread.joinable())
    {
        thread.detach();
    }
}

void
Worker::start()
{
    const WorkerPtr self(this);
    thread = std::thread([self] { self->run(); });
}

void
Worker::join()
{
    thread.join();
}

void
Worker::add(const CallPtr& call)
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        if(!closed && !destroyed)
        {
            lastArrival = std::chrono::steady_clock::now();
            calls.push_back(call);
            changed.notify_all(); // the worker, or a drain waiting on the same condition
            return;
        }
    }
    call->abandon();
}

void
Worker::post(std::function<void()> step)
{
    std::unique_lock<std::mutex> lock(mutex);
    if(!destroyed)
    {
        lastArrival = std::chrono::steady_clock::now();
        calls.push_back(new Step(std::move(step)));
        changed.notify_all(); // the worker, or a drain waiting on the same condition
    }
}

void
Worker::hold()
{
    ++held;
}

void
Worker::release()
{
    // Only a drain waits for the count to fall. Seen closed or not, the
    // drain sees this release: it closes before it looks at the count.
    if(--held == 0 && closed)
    {
        std::lock_guard<std::mutex> lock(mutex);
        changed.notify_all();
    }
}

bool
Worker::idle() const
{
    return !running && calls.empty() && held == 0;
}

void
Worker::destroy()
{
    std::unique_lock<std::mutex> lock(mutex);
    destroyed = true;
    changed.notify_all(); // the worker, and a drain waiting for it
}

void
Worker::drain(const Deadline& deadline)
{
    std::unique_lock<std::mutex> lock(mutex);
    closed = true;
    while(!destroyed && !idle())
    {
        if(!deadline.bounded())
        {
            changed.wait(lock);
        }
        else if(deadline.passed())
        {
            break;
        }
        else
        {
            changed.wait_for(lock, deadline.left());
        }
    }
    destroyed = true;
    changed.notify_all();
}

bool
Worker::runsHere() const
{
    return runningWorker == this;
}

bool
Worker::stopping() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return destroyed;
}

void
Worker::run()
{
    runningWorker = this;
    bool spin = false;
    while(true)
    {
        CallPtr call;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if(running)
            {
                running = false;
                if(closed)
                {
                    changed.notify_all(); // the drain waits for the last call
                }
            }
            const std::chrono::steady_clock::time_point idleSince = std::chrono::steady_clock::now();
            const std::chrono::steady_clock::time_point spinUntil = idleSince + spinTime;
            while(spin && !destroyed && calls.empty() && std::chrono::steady_clock::now() < spinUntil)
            {
                lock.unlock();
                relax();
                lock.lock();
            }
            while(!destroyed && calls.empty())
            {
                changed.wait(lock);
            }
            if(destroyed)
            {
                break;
            }
            // A call that was waiting already, or came within the spin
            // time, says the next one is likely to come as soon.
            spin = lastArrival < spinUntil;
            call = calls.front();
            calls.pop_front();
            running = true;
        }
        call->execute();
    }

    if(stopped)
    {
        stopped();
    }
    // Whoever waits on these calls must get an answer, or it waits forever.
    std::list<CallPtr> left;
    {
        std::unique_lock<std::mutex> lock(mutex);
        left.swap(calls);
    }
    for(std::list<CallPtr>::const_iterator p = left.begin(); p != left.end(); ++p)
    {
        (*p)->abandon();
    }
}

}
