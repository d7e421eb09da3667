#ifndef DOOR_STEP_H
#define DOOR_STEP_H

#include <admission/OwnSockets.h>
#include <admission/ReportedConnections.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace IceForward
{

// The first look at each connection the adapter accepts, taken on the
// middleware's own thread at its report of the connection, once validated
// and before the middleware activates it and reads from it: one whose other
// end is plainly no socket of this process is cut off there, so nothing it
// sent is ever read, however weak the gate; so is one whose peer is gone
// already (reported with remote port 0). What might be ours is left to the
// door keeper, which waits for the report.
class DoorStep
{
public:
    DoorStep(const std::shared_ptr<const OwnSockets>& own, const std::shared_ptr<const ReportedConnections>& reports,
             uint32_t address, int port);

    // Whether it cut the connection accepted with these ends (local: the
    // listener's) off.
    bool refused(const TcpEnds& accepted) const;

private:
    typedef std::chrono::steady_clock Clock;

    bool heldOrUntold(unsigned long inode) const;
    bool cutGone() const;
    bool cutAt(unsigned long inode, int fd) const;

    const std::shared_ptr<const OwnSockets> _own;
    const std::shared_ptr<const ReportedConnections> _reports;
    const uint32_t _address;
    const int _port;
    mutable std::atomic<Clock::rep> _nextLook; // no look at every descriptor before then
};

// Resets the connection of the socket at fd: reads end, writes fail, and
// the last close sends a reset instead of waiting for the peer. What it sent
// and the middleware has not read yet goes unread.
void reset(int fd);

// Resets it under whoever holds the socket seen at seenAt, through a copy of
// its descriptor; false if the socket is no longer there.
bool cut(unsigned long inode, int seenAt);

}

#endif
