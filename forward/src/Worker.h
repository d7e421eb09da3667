#ifndef WORKER_H
#define WORKER_H

#include <Deadline.h>

#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace IceForward
{

class Call : public IceUtil::Shared
{
public:
    // Runs on the worker. Must not throw.
    virtual void execute() = 0;

    // The worker will never run this call: answer its originator instead.
    virtual void abandon() = 0;
};
typedef IceUtil::Handle<Call> CallPtr;

// One worker thread that runs calls one at a time, first in, first out.
class Worker : public IceUtil::Shared
{
public:
    Worker();
    ~Worker() override;

    void start();
    // Waits for the worker to end; tell it to stop first (destroy, drain).
    void join();

    void add(const CallPtr&);

    // Asks the worker to stop after the call it is running; returns at once.
    // Calls it will not run, and calls added from now on, are abandoned.
    void destroy();

    // Takes no more calls (they are abandoned), runs those it has taken
    // until none is left or the deadline has passed, then stops as destroy()
    // does. Returns once the worker has nothing to run or the deadline has
    // passed; the call it may still run is not waited for.
    void drain(const Deadline&);

    // Whether the calling thread is this worker.
    bool runsHere() const;
    // Whether the calling thread is a worker told to stop: what
    // fails on it now fails because of the stop.
    static bool stoppingHere();

private:
    void run();

    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::list<CallPtr> calls;
    std::chrono::steady_clock::time_point lastArrival;
    bool closed;    // takes no more calls
    bool running;   // the worker runs a call
    bool destroyed; // the worker runs no more calls
};
typedef IceUtil::Handle<Worker> WorkerPtr;

}

#endif
