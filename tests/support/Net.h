#ifndef NET_H
#define NET_H

// Plain sockets on 127.0.0.1 for peers the middleware must not provide.

#include <cstddef>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/types.h>

sockaddr_in loopbackAddress(int port = 0);

// Connects fd (a new socket when -1) to the port on 127.0.0.1, waiting for
// the connect: the socket, or -1 once it is closed after a failure.
int connectLoopback(int port, int fd = -1);

// A listening socket on 127.0.0.1 on a free port; receiveBuffer 0: the system's.
int listenLoopback(int backlog, int receiveBuffer = 0);
// The local port of a socket.
int portOf(int fd);

// The config a new user writes for a Hello at that port on 127.0.0.1: the
// proxy and nothing else, so Ice's own time-outs apply.
std::string bareConfigAt(int port);

// How many established TCP connections to this port on 127.0.0.1 the
// process holds sockets of: who talks to a server.
int connectionsTo(int port, pid_t owner);

// The local addresses of the sockets listening on the TCP port, as the
// kernel's tables write them (/proc/net/tcp and tcp6: 0100007F for
// 127.0.0.1, 00000000 for every IPv4 address, 32 zeros for every IPv6 one).
std::vector<std::string> listenersOn(int port);

// A port on 127.0.0.1 that is free now, for a program that will listen on it.
int freePort();


// A descriptor handed over a Unix socket in one byte's message (SCM_RIGHTS),
// as a session bus delivers one: false, or -1, if it could not be.
bool sendDescriptor(int channel, int fd);
int receiveDescriptor(int channel);

// A port on 127.0.0.1 where nothing listens, so connecting is refused. It
// stays bound while the object lives: a server that asks the system for a
// port, in this test or another, cannot get it and receive our requests.
class RefusedPort
{
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;
    int port() const { return _port; }

private:
    int _fd;
    int _port;
};

// A listener on 127.0.0.1 whose accept queue is full: a connect never completes.
class BlackHole
{
public:
    BlackHole();
    ~BlackHole();
    int port() const { return _port; }

private:
    int _listener;
    std::vector<int> _fillers;
    int _port;
};

// A listener on 127.0.0.1 that resets each connection as soon as it comes:
// every connect to it fails, as at a refused port, and is counted.
class ResettingPeer
{
public:
    ResettingPeer();
    ~ResettingPeer();
    ResettingPeer(const ResettingPeer&) = delete;
    ResettingPeer& operator=(const ResettingPeer&) = delete;
    int port() const { return _port; }
    size_t attempts() const { return _attempts; }

private:
    int _listener;
    int _port;
    int _wake[2];
    std::atomic<size_t> _attempts{0};
    std::thread _thread;
};

// Counts the connects to a port on 127.0.0.1 that wait for the peer (state
// SYN_SENT in /proc/net/tcp), each once, from the moment it is made: a thread
// looks every few milliseconds, far more often than a connect time-out ends one.
class PendingConnects
{
public:
    explicit PendingConnects(int port);
    ~PendingConnects();
    PendingConnects(const PendingConnects&) = delete;
    PendingConnects& operator=(const PendingConnects&) = delete;
    // Connects seen so far that were not pending already when this was made.
    size_t seen() const;

private:
    std::set<int> pendingNow() const; // their local ports

    const int _port;
    std::set<int> _before;
    std::atomic<bool> _done{false};
    mutable std::mutex _mutex;
    std::set<int> _seen;
    std::thread _thread;
};

// Accepts connections and never reads from them. With validate, it first sends
// Ice's connection validation, so the client sees an established connection.
// A receiveBuffer in bytes (0: the system's) small enough fills soon, and then
// the client's sends block.
class SilentPeer
{
public:
    explicit SilentPeer(bool validate, int receiveBuffer = 0);
    ~SilentPeer();
    int port() const { return _port; }
    size_t accepted() const;
    // The bytes its connections received and it left unread: what the
    // client has written to it.
    size_t unread() const;

private:
    void run();

    int _listener;
    int _port;
    bool _validate;
    int _wake[2];
    std::thread _thread;
    mutable std::mutex _mutex;
    std::vector<int> _connections;
};

#endif
