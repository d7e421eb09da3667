#ifndef REPORTED_CONNECTIONS_H
#define REPORTED_CONNECTIONS_H

#include <admission/TcpEnds.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

namespace IceForward
{

// How long a connection the adapter accepted may wait for the report of its
// other end: the client's middleware reports its connection once the
// adapter's validation has reached it, a round trip after the accept.
const std::chrono::milliseconds reportWait(1000);

// The TCP connections this communicator's middleware opened, from the report
// that one is up to the report that it closed: what its observer was told.
class ReportedConnections
{
public:
    // ends: as the opening side sees them (local: its own end).
    void opened(const TcpEnds& ends);
    void closed(const TcpEnds& ends);

    // Those reported open and not closed since, as the opening side sees them.
    std::set<TcpEnds> openNow() const;

    // Whether the connection accepted with these ends (local: the
    // listener's) is one whose other end was reported open.
    bool reported(const TcpEnds& accepted) const;
    // The same, waiting for the report until then.
    bool waitReported(const TcpEnds& accepted, std::chrono::steady_clock::time_point until) const;

    // Called at each connection reported open, with its ends, under our
    // lock, before the middleware sends anything on it; empty: nobody.
    void onOpened(const std::function<void(const TcpEnds&)>& opened);

    // An incoming connection was reported: the middleware accepted it.
    void accepted();
    // Called at each accepted(), under our lock, as onOpened's.
    void onAccepted(const std::function<void()>& wake);

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::set<TcpEnds> _open;
    std::function<void(const TcpEnds&)> _opened;
    std::function<void()> _wakeAccepted;
};

}

#endif
