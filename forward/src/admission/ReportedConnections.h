#ifndef REPORTED_CONNECTIONS_H
#define REPORTED_CONNECTIONS_H

#include <admission/TcpEnds.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace IceForward
{

// How long a connection the adapter accepted may wait for the report of its
// other end: the client's middleware reports its connection once the
// adapter's validation has reached it, a round trip after the accept.
const std::chrono::milliseconds reportWait(1000);
// The longest it may wait while the middleware is still establishing a
// connection to the adapter: its client thread, which reads the validation,
// may be held up by a slow reply callback meanwhile. Ice's own connect
// time-out (60 s by default) ends such an establishment before this.
const std::chrono::milliseconds establishingWait(60000);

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

    // An incoming connection was reported (ends: local the accepting
    // end): the middleware accepted it.
    void accepted(const TcpEnds& ends);
    // Those reported accepted since the last call; false if some were
    // dropped meanwhile, the list being full.
    bool takeAccepted(std::vector<TcpEnds>& accepted);
    // Called at the first accepted() after takeAccepted(), under our lock, as onOpened's.
    void onAccepted(const std::function<void()>& wake);

    // An incoming connection was reported before the middleware reads from
    // it (validated, not yet active): handed to the check set by onArrival,
    // on the middleware's thread and outside our lock; true if it was
    // refused there. Else, or without a check, it is accepted() as any
    // report. A remote port 0: its peer is gone, and the kernel no longer
    // names it by its ends (never accepted()).
    bool arrived(const TcpEnds& ends);
    void onArrival(const std::function<bool(const TcpEnds&)>& refused);

    // The middleware starts and ends establishing a connection to a port
    // (from before its connect up to the validation read, or the failure).
    void establishing(int port);
    void established(int port);
    bool establishingTo(int port) const;
    // Whether the connection accepted with these ends may be one the
    // middleware opened: reported open, or while it establishes one to the
    // port (from before its connect up to its report): else it is not, nor
    // can it become one.
    bool mayBeOpened(const TcpEnds& accepted, int port) const;

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::set<TcpEnds> _open;
    std::function<void(const TcpEnds&)> _opened;
    std::function<void()> _wakeAccepted;
    std::shared_ptr<const std::function<bool(const TcpEnds&)>> _arrival;
    std::vector<TcpEnds> _accepted;
    bool _acceptedDropped = false;
    std::map<int, int> _establishing; // by port, how many
};

}

#endif
