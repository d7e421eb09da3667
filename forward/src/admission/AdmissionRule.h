#ifndef ADMISSION_RULE_H
#define ADMISSION_RULE_H

#include <admission/OwnSockets.h>
#include <admission/SocketTable.h>

#include <chrono>
#include <functional>

namespace IceForward
{

// The first half of the rule, what the kernel says: both ends established,
// each at the other's address pair, and the peer's socket one that held says
// this process holds. The second half is the report of that socket
// (ReportedConnections): a socket this process merely holds may have been
// handed to it by another.
bool ownConnection(const TcpEnds& ends, SocketTable::Result oursFound, const TcpSocket& ours,
                   SocketTable::Result peerFound, const TcpSocket& peer,
                   const std::function<bool(unsigned long)>& held);

// A descriptor of the peer's socket if this process holds it, else -1.
int peerDescriptor(const OwnSockets& own, const TcpSocket& peer);

class ReportedConnections;

// Whether the connection whose accepting end is named by ends (local: the
// listener's address and port) is one this communicator's middleware opened:
// both ends found by the exact address pair, established, the peer's one of
// own's, and that connection reported open by the middleware, waiting for
// the report up to wait. False whenever it can't be established.
bool peerIsOwn(const TcpEnds& ends, const OwnSockets& own, const ReportedConnections& reports,
               std::chrono::milliseconds wait, SocketTable& table = kernelSockets());

}

#endif
