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

}

Worker::Worker() :
    IceUtil::Thread("forward worker"),
    closed(false),
    running(false),
    destroyed(false)
{
}

void
Worker::add(const CallPtr& call)
{
    {
        Lock lock(*this);
        if(!closed && !destroyed)
        {
            lastArrival = std::chrono::steady_clock::now();
            calls.push_back(call);
            notify();
            return;
        }
    }
    call->abandon();
}

void
Worker::destroy()
{
    Lock lock(*this);
    destroyed = true;
    notifyAll(); // the worker, and a drain waiting for it
}

void
Worker::drain(const Deadline& deadline)
{
    Lock lock(*this);
    closed = true;
    while(!destroyed && (running || !calls.empty()))
    {
        if(!deadline.bounded())
        {
            wait();
        }
        else if(deadline.passed())
        {
            break;
        }
        else
        {
            timedWait(deadline.left());
        }
    }
    destroyed = true;
    notifyAll();
}

bool
Worker::runsHere() const
{
    return runningWorker == this;
}

bool
Worker::stoppingHere()
{
    if(!runningWorker)
    {
        return false;
    }
    Lock lock(*runningWorker);
    return runningWorker->destroyed;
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
            Lock lock(*this);
            if(running)
            {
                running = false;
                if(closed)
                {
                    notifyAll(); // the drain waits for the last call
                }
            }
            const std::chrono::steady_clock::time_point idleSince = std::chrono::steady_clock::now();
            const std::chrono::steady_clock::time_point spinUntil = idleSince + spinTime;
            while(spin && !destroyed && calls.empty() && std::chrono::steady_clock::now() < spinUntil)
            {
                lock.release();
                relax();
                lock.acquire();
            }
            while(!destroyed && calls.empty())
            {
                wait();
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

    // Whoever waits on these calls must get an answer, or it waits forever.
    std::list<CallPtr> left;
    {
        Lock lock(*this);
        left.swap(calls);
    }
    for(std::list<CallPtr>::const_iterator p = left.begin(); p != left.end(); ++p)
    {
        (*p)->abandon();
    }
}

}
