#ifndef WORKER_H
#define WORKER_H

#include <Deadline.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace IceForward
{

// A call keeps itself alive while Ice holds one of its callbacks.
class Call : public std::enable_shared_from_this<Call>
{
public:
    virtual ~Call() = default;

    // Runs on the worker. Must not throw, nor wait on the network.
    virtual void execute() = 0;

    // The worker will never run this call: answer its originator instead.
    virtual void abandon() = 0;
};
typedef std::shared_ptr<Call> CallPtr;

// One worker thread that runs calls one at a time, first in, first out.
// A call that waits for Ice (a connect, a write) does not hold the worker:
// it is held (hold()) and lets go (release()) once Ice is done with it, and
// whatever it has to do on the worker then comes back with post().
class Worker : public std::enable_shared_from_this<Worker>
{
public:
    // stopped: run on the worker once it runs no more calls, before the
    // calls it will not run are abandoned.
    explicit Worker(std::function<void()> stopped = nullptr);
    ~Worker();

    void start();
    // Waits for the worker to end; tell it to stop first (destroy, drain).
    void join();

    // A call from the program's side: abandoned once the worker takes no more.
    void add(const CallPtr&);
    // The worker's own next step of a call it has taken: run even while it
    // drains; dropped once it is destroyed.
    void post(std::function<void()>);

    // A call taken and not yet handed to its target, or not yet written:
    // the drain waits for it. Any thread.
    void hold();
    void release();

    // Asks the worker to stop after the call it is running; returns at once.
    // Calls it will not run, and calls added from now on, are abandoned.
    void destroy();

    // Takes no more calls (they are abandoned), runs those it has taken
    // until none is left or held, or the deadline has passed, then stops as
    // destroy() does. Returns once the worker has nothing left or the
    // deadline has passed; the call it may still run is not waited for.
    void drain(const Deadline&);

    // Whether the calling thread is this worker.
    bool runsHere() const { return _id == std::this_thread::get_id(); }
    // Whether the worker was told to stop: what fails now fails because of the stop.
    bool stopping() const;

private:
    void run();
    bool idle() const; // under mutex

    const std::function<void()> _stopped;
    std::thread _thread;
    std::atomic<std::thread::id> _id; // the thread's while it runs, set by the thread itself
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::list<CallPtr> _calls;
    std::chrono::steady_clock::time_point _lastArrival;
    std::atomic<size_t> _held;
    std::atomic<bool> _closed; // takes no more calls
    bool _running;             // the worker runs a call
    bool _destroyed;           // the worker runs no more calls
};
typedef std::shared_ptr<Worker> WorkerPtr;

}

#endif
