// Items 1 and 3 through the library's C++11-mapping build (libIceForward++11),
// in a process of that mapping: hello_bench, a C++98 program, runs it as a
// child with the same config and server as its own router client.
// Usage: bench_cpp11_calls CONFIG WARMUP CALLS SECONDS (CONFIG gives Hello.Proxy)
// Prints "<latency median us> <p99 us> <64 outstanding per s> <failed calls>".

#include <Hello.h>

#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

typedef std::chrono::steady_clock Clock;

// Starts a new call each time one ends, until the deadline.
class Pump : public std::enable_shared_from_this<Pump>
{
public:
    Pump(const std::shared_ptr<Demo::HelloPrx>& hello, Clock::time_point deadline) :
        _hello(hello), _deadline(deadline)
    {
    }

    void start()
    {
        if(Clock::now() >= _deadline)
        {
            return;
        }
        ++_started;
        auto self = shared_from_this();
        try
        {
            _hello->sayHelloAsync(0, [self] { self->done(false); },
                                  [self](std::exception_ptr) { self->done(true); });
        }
        catch(const Ice::Exception&)
        {
            done(true);
        }
    }

    // Waits until nothing is outstanding; bounded.
    void join(std::chrono::seconds timeout)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _cond.wait_for(lock, timeout, [this] { return _finished.load() == _started.load(); });
    }

    long long finished() const { return _finished - _errors; }
    long long errors() const { return _errors; }
    Clock::time_point last() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _last;
    }

private:
    void done(bool error)
    {
        if(error)
        {
            ++_errors;
        }
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _last = Clock::now();
        }
        ++_finished;
        start();
        if(_finished.load() == _started.load())
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _cond.notify_all();
        }
    }

    const std::shared_ptr<Demo::HelloPrx> _hello;
    const Clock::time_point _deadline;
    std::atomic<long long> _started{0}, _finished{0}, _errors{0};
    mutable std::mutex _mutex;
    std::condition_variable _cond;
    Clock::time_point _last;
};

double
percentile(const std::vector<double>& sorted, double fraction)
{
    return sorted.empty() ? 0 : sorted[static_cast<size_t>(static_cast<double>(sorted.size()) * fraction)];
}

}

int
main(int argc, char* argv[])
{
    if(argc != 5)
    {
        std::cerr << "usage: " << argv[0] << " CONFIG WARMUP CALLS SECONDS" << std::endl;
        return 2;
    }
    const int warmup = std::stoi(argv[2]);
    const int calls = std::stoi(argv[3]);
    const double seconds = std::stod(argv[4]);
    try
    {
        Ice::InitializationData init;
        init.properties = Ice::createProperties();
        init.properties->load(argv[1]);
        init.properties->setProperty("Ice.Warn.Connections", "0");
        IceForward::InProcessRouter router(init);
        auto hello = Ice::uncheckedCast<Demo::HelloPrx>(router.communicator()->propertyToProxy("Hello.Proxy"));

        // Item 1: synchronous twoways, one at a time, after a warm-up.
        for(int i = 0; i < warmup; ++i)
        {
            hello->sayHello(0);
        }
        std::vector<double> us;
        us.reserve(static_cast<size_t>(calls));
        for(int i = 0; i < calls; ++i)
        {
            const Clock::time_point t0 = Clock::now();
            hello->sayHello(0);
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        std::sort(us.begin(), us.end());

        // Item 3: 64 asynchronous twoways kept outstanding.
        const Clock::time_point t0 = Clock::now();
        auto pump = std::make_shared<Pump>(
            hello, t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
        for(int i = 0; i < 64; ++i)
        {
            pump->start();
        }
        pump->join(std::chrono::seconds(static_cast<long long>(seconds) + 20));
        const double elapsed = std::chrono::duration<double>(pump->last() - t0).count();

        std::cout << percentile(us, 0.5) << " " << percentile(us, 0.99) << " "
                  << (elapsed > 0 ? static_cast<double>(pump->finished()) / elapsed : 0) << " " << pump->errors()
                  << std::endl;
        router.teardown();
    }
    catch(const Ice::Exception& ex)
    {
        std::cerr << argv[0] << ": " << ex << std::endl;
        return 1;
    }
    return 0;
}
