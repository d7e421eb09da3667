#ifndef TIMER_H
#define TIMER_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace IceForward
{

// Runs each task once its delay has passed, one at a time, on a thread of
// its own. Once destroy() returns, none of its tasks runs any more: those
// not yet due are dropped, the one running is waited for.
class Timer
{
public:
    typedef std::chrono::steady_clock Clock;

    Timer();
    // Destroys it. Never from one of its own tasks.
    ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // A task that throws loses its failure: nobody waits for it. Nothing
    // once destroyed.
    void schedule(std::function<void()> task, Clock::duration delay);

    // From a task of its own it returns without waiting for that task;
    // a later destroy() from another thread, or the destructor, does.
    void destroy();

private:
    void run();

    std::mutex _mutex;
    std::condition_variable _changed;
    std::multimap<Clock::time_point, std::function<void()>> _tasks;
    bool _destroyed = false;
    std::thread _thread;
};

}

#endif
