// The server of the benchmarks: answers every identity like a Demo::Hello,
// counts what reaches it, and reports the count on the identity "count".
// Usage: bench_server [--reply=ok|never|DELAY_MS] [Ice options]
// Prints "ready: PORT" once it listens on 127.0.0.1.

#include <Ice/Ice.h>
#include <IceUtil/Timer.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <vector>

namespace
{

// Taken from the steady clock, so that setting the wall clock can't distort the interval between
// two stamps. Only differences have a meaning.
long long
nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Keeps the callback of a delayed twoway and completes it, with no result data, when the timer
// runs the task.
class Answer : public IceUtil::TimerTask
{
public:
    explicit Answer(const Ice::AMD_Object_ice_invokePtr& cb) : _cb(cb) {}
    void runTimerTask() override { _cb->ice_response(true, std::vector<Ice::Byte>()); }

private:
    Ice::AMD_Object_ice_invokePtr _cb;
};

// Takes requests undecoded, so one servant can stand for any identity. Calls on "count" go to
// control; the others are counted, stamped and then answered according to _delayMs. The counters
// are atomic because Ice options can give the server several dispatch threads.
class Servant : public Ice::BlobjectAsync
{
public:
    // delayMs < 0: never answer.
    explicit Servant(int delayMs) : _delayMs(delayMs), _timer(new IceUtil::Timer) {}

    void ice_invoke_async(const Ice::AMD_Object_ice_invokePtr& cb, const std::vector<Ice::Byte>&,
                          const Ice::Current& current) override
    {
        // Tested before the counting, so reading or resetting the count doesn't change it.
        if(current.id.name == "count")
        {
            control(cb, current);
            return;
        }
        const long long t = nowNs();
        // fetch_add returns the old value, so only the request that finds 0 sets _first: the first
        // one after the start or after a reset.
        if(_count.fetch_add(1, std::memory_order_relaxed) == 0)
        {
            _first.store(t, std::memory_order_relaxed);
        }
        _last.store(t, std::memory_order_relaxed);

        // Ice gives oneways the request id 0. They are handled before _delayMs is looked at, so
        // they are neither delayed nor held.
        if(current.requestId == 0)
        {
            cb->ice_response(true, std::vector<Ice::Byte>()); // oneway: nothing is sent back
        }
        else if(_delayMs == 0)
        {
            cb->ice_response(true, std::vector<Ice::Byte>());
        }
        else if(_delayMs > 0)
        {
            // The dispatch thread doesn't sleep, so delays overlap: ten requests arriving together
            // with a delay of 100 ms are all answered after about 100 ms, not after a second.
            _timer->schedule(new Answer(cb), IceUtil::Time::milliSeconds(_delayMs));
        }
        else
        {
            // Held until the process ends; the bench bounds how many it sends.
            std::lock_guard<std::mutex> lock(_mutex);
            _held.push_back(cb);
        }
    }

private:
    void control(const Ice::AMD_Object_ice_invokePtr& cb, const Ice::Current& current)
    {
        // Any other operation only reads. A reset sends the same three values back, so the caller
        // can decode both replies alike.
        if(current.operation == "reset")
        {
            _count = 0;
            _first = 0;
            _last = 0;
        }
        Ice::OutputStream out(current.adapter->getCommunicator());
        // The order count, first, last is the wire format that Counter::get reads; change both
        // together.
        out.startEncapsulation();
        out.write(static_cast<Ice::Long>(_count.load()));
        out.write(static_cast<Ice::Long>(_first.load()));
        out.write(static_cast<Ice::Long>(_last.load()));
        out.endEncapsulation();
        std::vector<Ice::Byte> bytes;
        out.finished(bytes);
        cb->ice_response(true, bytes);
    }

    const int _delayMs;
    IceUtil::TimerPtr _timer;
    std::atomic<long long> _count{0}, _first{0}, _last{0};
    std::mutex _mutex;
    std::vector<Ice::AMD_Object_ice_invokePtr> _held;
};

}

int
main(int argc, char* argv[])
{
    int delayMs = 0;
    try
    {
        Ice::InitializationData initData;
        initData.properties = Ice::createProperties(argc, argv);
        initData.properties->setProperty("Ice.Warn.Connections", "0");
        initData.properties->setProperty("Ice.Warn.Dispatch", "0");
        Ice::CommunicatorHolder ich(argc, argv, initData);
        for(int i = 1; i < argc; ++i)
        {
            if(std::strncmp(argv[i], "--reply=", 8) == 0)
            {
                const char* v = argv[i] + 8;
                // "ok" gives 0 and "never" gives -1; "250" gives a delay of 250 ms.
                delayMs = std::strcmp(v, "ok") == 0 ? 0 : std::strcmp(v, "never") == 0 ? -1 : std::atoi(v);
            }
            else
            {
                std::cerr << argv[0] << ": unknown argument `" << argv[i] << "'" << std::endl;
                return 2;
            }
        }
        // Without a -p option the system picks a free port, which is read back from the adapter's
        // endpoint below.
        Ice::ObjectAdapterPtr adapter =
            ich.communicator()->createObjectAdapterWithEndpoints("Bench", "tcp -h 127.0.0.1");
        adapter->addDefaultServant(new Servant(delayMs), "");
        adapter->activate();
        Ice::IPEndpointInfoPtr info =
            Ice::IPEndpointInfoPtr::dynamicCast(adapter->getEndpoints().front()->getInfo());
        // Printed only after activate, since the parent takes this line as the sign that it can
        // connect. endl flushes it through a pipe at once.
        std::cout << "ready: " << info->port << std::endl;
        ich.communicator()->waitForShutdown();
    }
    catch(const Ice::Exception& ex)
    {
        std::cerr << argv[0] << ": " << ex << std::endl;
        return 1;
    }
    return 0;
}
