#ifndef FAULTS_H
#define FAULTS_H

// A hostile server process, the shipped configuration and what the client process holds.

#include <Child.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

// Load counts are multiplied by HELLO_LOAD_SCALE (default 1; scripts/sanitize
// sets 0.1 because instrumented code runs several times slower).
size_t scaled(size_t n);

// Heap bytes in use, from the allocator in this build (glibc or a sanitizer's).
size_t heapBytes();

// The fault_peer program in a child process: a Hello server that never
// answers, killed with SIGKILL by kill() or the destructor.
class ChildServer
{
public:
    ChildServer();
    int port() const { return _port; }
    // Requests it has received so far, as it last reported.
    size_t received();
    bool waitForReceived(size_t n, std::chrono::milliseconds timeout);
    void kill();

private:
    Child _child;
    int _port;
    size_t _received;
};

// The shipped client/config with Hello.Proxy replaced, plus extra lines.
std::string shippedConfig(const std::string& proxy, const std::string& extra = "");

// Ports of the TCP sockets this process listens on, with their addresses.
struct Listener
{
    std::string address; // "127.0.0.1", "0.0.0.0", "::" ...
    int port;
};
std::vector<Listener> ownListeners();

// The hang bound for a run of the client here: loads and hostile peers take
// long in an instrumented build.
const std::chrono::seconds faultWatchdog(240);

// The router's identity, from the client's protocol trace (traceToLog), as a
// local intruder learns it like anyone who can watch the loopback traffic;
// empty if no router call was traced yet.
std::string routerIdentity();
// The port of the adapter "forward": the one this process listens on that is
// none of the given ones.
int forwardPort(const std::set<int>& others);

// Grows the heap settles after replies and releases, then returns heapBytes().
size_t settledHeap();

#endif
