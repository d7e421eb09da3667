/*
 * Starts the counting server as a child process and reads its counters over a separate
 * communicator. Counter::get sends a raw request and decodes the reply; settle repeats it, because
 * oneways can still be arriving after the client has sent them.
 */
#include <CountingServer.h>
#include <Options.h>
#include <Process.h>

#include <Ice/Ice.h>

#include <thread>

std::unique_ptr<Child>
startServer(const std::string& reply, int& port)
{
    std::unique_ptr<Child> c(new Child({options.binDir + "/bench_server", "--reply=" + reply},
                                       options.workDir + "/server.log"));
    port = waitReady(*c);
    return c;
}

Counter::Counter(int port)
{
    Ice::InitializationData init;
    init.properties = Ice::createProperties();
    _communicator = Ice::initialize(init);
    _proxy = _communicator->stringToProxy("count:tcp -h 127.0.0.1 -p " + std::to_string(port));
}

Counter::~Counter()
{
    _communicator->destroy();
}

Counter::Value
Counter::get(const char* op)
{
    // The operations take no parameters, but the request still carries an empty encapsulation.
    Ice::OutputStream out(_communicator);
    out.startEncapsulation();
    out.endEncapsulation();
    std::vector<Ice::Byte> in, result;
    out.finished(in);
    _proxy->ice_invoke(op, Ice::Normal, in, result);
    Ice::InputStream is(_communicator, result);
    Value v;
    is.startEncapsulation();
    Ice::Long c, f, l;
    is.read(c);
    is.read(f);
    is.read(l);
    is.endEncapsulation();
    v.count = c;
    v.first = f;
    v.last = l;
    return v;
}

Counter::Value
Counter::settle(long long n, std::chrono::milliseconds timeout)
{
    const long long deadline = nowNs() + timeout.count() * 1000000LL;
    Value v = get();
    int still = 0;
    // Ends at n, at the deadline or after 20 polls in a row without change, about 100 ms. Any
    // growth sets still back to 0.
    while(v.count < n && nowNs() < deadline && still < 20)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Value w = get();
        still = w.count == v.count ? still + 1 : 0;
        v = w;
    }
    return v;
}
