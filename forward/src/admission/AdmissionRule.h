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

// What is known of one connection the adapter accepted: the kernel's half
// of the rule (ownConnection), and the report from this process's own Ice.
struct AdmissionEvidence
{
    bool ours;                                     // ownConnection() holds
    bool reported;                                 // its other end was reported open
    std::chrono::steady_clock::duration waited;    // since it was first seen
    std::chrono::steady_clock::duration patience;  // how long it may wait for the report
};

enum class AdmissionVerdict
{
    Admitted,
    Refused,
    Wait // ours, and the report may still come
};

// The whole rule, the one every caller applies: another process's
// connection is refused at once; ours is admitted with its report, waits
// for it while patience lasts, and is refused after.
AdmissionVerdict admissionOf(const AdmissionEvidence&);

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
