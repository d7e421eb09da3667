/*
 * Runs queued calls one at a time, in order, on a worker thread. The queue and the destroyed flag
 * are shared under the monitor's lock. Each call that add receives is either executed or
 * abandoned, also when destroy comes first.
 */
#include <CallQueue.h>

CallQueue::CallQueue() :
    IceUtil::Thread("forward worker"),
    destroyed(false)
{
}

void
CallQueue::add(const CallPtr& call)
{
    {
        Lock lock(*this);
        if(!destroyed)
        {
            calls.push_back(call);
            notify();
            return;
        }
    }
    // Reached only after destroy; done outside the lock and on the caller's thread.
    call->abandon();
}

void
CallQueue::destroy()
{
    Lock lock(*this);
    destroyed = true;
    notify();
}

void
CallQueue::run()
{
    while(true)
    {
        CallPtr call;
        {
            Lock lock(*this);
            while(!destroyed && calls.empty())
            {
                wait();
            }
            // Checked before the queue, so destroy leaves waiting calls unexecuted; they are
            // abandoned below.
            if(destroyed)
            {
                break;
            }
            call = calls.front();
            calls.pop_front();
        }
        // Runs without the lock, so add and destroy do not wait for a slow call.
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
