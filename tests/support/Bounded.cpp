#include <Bounded.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include <unistd.h>

void
bounded(const char* what, const std::function<void()>& f, std::chrono::seconds limit)
{
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    std::exception_ptr failure;
    std::thread runner([&] {
        try
        {
            f();
        }
        catch(...)
        {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        cond.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        if(!cond.wait_for(lock, limit, [&] { return done; }))
        {
            // The test's failures so far are still in our buffer.
            fflush(stdout);
            fprintf(stderr, "%s did not return within %lld s\n", what, static_cast<long long>(limit.count()));
            fflush(stderr);
            _exit(3);
        }
    }
    runner.join();
    if(failure)
    {
        std::rethrow_exception(failure);
    }
}
