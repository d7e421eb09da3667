/*
 * Measures a client in three ways: the time of single blocking calls, the rate of oneways and the
 * rate with 64 calls in flight. Oneway rates come from the server's count and time stamps, read
 * through a Counter. For the third, a Pump starts the next call from the completion of the last,
 * so no thread is needed per call.
 */
#include <CallMeasures.h>
#include <CountingServer.h>
#include <Format.h>
#include <Options.h>
#include <Process.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

using std::chrono::milliseconds;

namespace
{

// Starts a new call each time one ends, until the deadline or maxCalls.
class Pump : public IceUtil::Shared
{
public:
    Pump(const Demo::HelloPrx& hello, long long deadline, long long maxCalls) :
        _hello(hello), _deadline(deadline), _maxCalls(maxCalls)
    {
    }

    // Claims a number in _started before calling, so racing threads can't exceed _maxCalls. With 9
    // of 10 started, two threads may both read 9; one stores 10, the other fails, loops, reads 10
    // and returns.
    void start()
    {
        while(true)
        {
            long long n = _started.load();
            if(n >= _maxCalls || nowNs() >= _deadline)
            {
                return;
            }
            if(_started.compare_exchange_weak(n, n + 1))
            {
                break;
            }
        }
        try
        {
            // The callback's handle keeps the Pump alive until its calls have ended, even when
            // join has timed out.
            _hello->begin_sayHello(0, Demo::newCallback_Hello_sayHello(IceUtil::Handle<Pump>(this), &Pump::response,
                                                                        &Pump::exception));
        }
        catch(const Ice::Exception&)
        {
            done(true);
        }
    }

    void response() { done(false); }
    void exception(const Ice::Exception&) { done(true); }

    // Waits until nothing is outstanding; bounded.
    void join(milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _cond.wait_for(lock, timeout, [this] { return _finished.load() == _started.load(); });
    }

    // _finished includes the failed calls, so they are subtracted.
    long long finished() const { return _finished.load() - _errors.load(); }
    long long errors() const { return _errors.load(); }
    long long lastNs() const { return _last.load(); }

private:
    void done(bool error)
    {
        if(error)
        {
            ++_errors;
        }
        _last = nowNs();
        ++_finished;
        // Must come before the comparison: with _started at 1000 and _finished at 936, a
        // completion makes them 937 and 1001, still 64 apart, so join isn't woken while calls are
        // in flight.
        start();
        if(_finished.load() == _started.load())
        {
            // The lock keeps the notification from falling between join's test of the counts and
            // its going to sleep.
            std::lock_guard<std::mutex> lock(_mutex);
            _cond.notify_all();
        }
    }

    Demo::HelloPrx _hello;
    const long long _deadline;
    const long long _maxCalls;
    std::atomic<long long> _started{0}, _finished{0}, _errors{0}, _last{0};
    std::mutex _mutex;
    std::condition_variable _cond;
};

}

std::vector<double>
latency(const Demo::HelloPrx& hello)
{
    // One limit of 60 s covers warm-up and samples together, so a slow client can return fewer
    // samples than asked for, or none.
    const long long limit = nowNs() + 60LL * 1000000000LL;
    for(int i = 0; i < options.warmup && nowNs() < limit; ++i)
    {
        hello->sayHello(0);
    }
    std::vector<double> us;
    us.reserve(options.latencyCalls);
    for(int i = 0; i < options.latencyCalls && nowNs() < limit; ++i)
    {
        long long t0 = nowNs();
        hello->sayHello(0);
        us.push_back(static_cast<double>(nowNs() - t0) / 1000.0);
    }
    std::sort(us.begin(), us.end());
    return us;
}

double
percentile(const std::vector<double>& sorted, double fraction)
{
    // The index is cut to a whole number: 1000 samples and 0.5 give element 500. The fraction must
    // stay below 1, which would index past the end.
    return sorted.empty() ? 0 : sorted[static_cast<size_t>(static_cast<double>(sorted.size()) * fraction)];
}

double
onewayRate(const Demo::HelloPrx& oneway, Counter& counter, long long& sent, long long& arrived)
{
    counter.reset();
    const long long end = nowNs() + static_cast<long long>(options.throughputSeconds * 1e9);
    const long long maxCount = static_cast<long long>(options.throughputSeconds * 500000);
    sent = 0;
    while(sent < maxCount && nowNs() < end)
    {
        // The clock is read once per 100 calls, to keep its cost out of the rate.
        for(int i = 0; i < 100; ++i)
        {
            oneway->sayHello(0);
        }
        sent += 100;
    }
    Counter::Value v = counter.settle(sent, milliseconds(20000));
    arrived = v.count;
    // n arrivals span n - 1 intervals: 1001 requests over 2 s give 500 per second.
    return v.count > 1 ? static_cast<double>(v.count - 1) / seconds(v.last - v.first) : 0;
}

double
outstanding64(const Demo::HelloPrx& hello, long long& errors)
{
    const long long t0 = nowNs();
    IceUtil::Handle<Pump> pump =
        new Pump(hello, t0 + static_cast<long long>(options.throughputSeconds * 1e9),
                 static_cast<long long>(options.throughputSeconds * 200000));
    for(int i = 0; i < 64; ++i)
    {
        pump->start();
    }
    pump->join(milliseconds(static_cast<long long>(options.throughputSeconds * 1000) + 20000));
    errors = pump->errors();
    return static_cast<double>(pump->finished()) / seconds(pump->lastNs() - t0);
}
