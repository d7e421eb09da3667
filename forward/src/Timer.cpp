#include <Timer.h>

namespace IceForward
{

Timer::Timer() : _thread([this] { run(); })
{
}

Timer::~Timer()
{
    destroy();
    if(_thread.joinable())
    {
        // Destroyed by its own task, against the rule: at least not std::terminate.
        _thread.detach();
    }
}

void
Timer::schedule(std::function<void()> task, Clock::duration delay)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if(!_destroyed)
    {
        _tasks.emplace(Clock::now() + delay, std::move(task));
        _changed.notify_all();
    }
}

void
Timer::destroy()
{
    std::multimap<Clock::time_point, std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _destroyed = true;
        dropped.swap(_tasks);
        _changed.notify_all();
    }
    if(_thread.joinable() && _thread.get_id() != std::this_thread::get_id())
    {
        _thread.join();
    }
}

void
Timer::run()
{
    std::unique_lock<std::mutex> lock(_mutex);
    while(!_destroyed)
    {
        if(_tasks.empty())
        {
            _changed.wait(lock);
            continue;
        }
        const auto next = _tasks.begin();
        if(Clock::now() < next->first)
        {
            _changed.wait_until(lock, next->first);
            continue;
        }
        std::function<void()> task = std::move(next->second);
        _tasks.erase(next);
        lock.unlock();
        try
        {
            task();
        }
        catch(...)
        {
        }
        // Freed here, not under the mutex: it may hold what takes a while to let go.
        task = nullptr;
        lock.lock();
    }
}

}
