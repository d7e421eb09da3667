#ifndef BENCH_COUNTING_SERVER_H
#define BENCH_COUNTING_SERVER_H

// bench_server as the bench uses it: started as a child, and read through
// the count it keeps of what reaches it.

#include <Ice/CommunicatorF.h>
#include <Ice/ProxyF.h>

#include <chrono>
#include <memory>
#include <string>

class Child;

// reply: "ok", "never" or a delay in ms (bench_server --reply). Sets port.
std::unique_ptr<Child> startServer(const std::string& reply, int& port);

// Counts at the server, read and reset over a connection of our own.
class Counter
{
public:
    explicit Counter(int port);
    ~Counter();

    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

    // Requests counted, and the steady-clock times of the first and the last.
    struct Value
    {
        long long count, first, last;
    };

    Value get(const char* op = "get");
    void reset() { get("reset"); }

    // Waits until the count stops growing (or reaches n); bounded.
    Value settle(long long n, std::chrono::milliseconds timeout);

private:
    Ice::CommunicatorPtr _communicator;
    Ice::ObjectPrx _proxy;
};

#endif
