#include <admission/AdmissionRule.h>
#include <admission/ReportedConnections.h>

namespace IceForward
{

bool
ownConnection(const TcpEnds& ends, SocketTable::Result oursFound, const TcpSocket& ours,
              SocketTable::Result peerFound, const TcpSocket& peer, const std::function<bool(unsigned long)>& held)
{
    // Only an established socket is one end of this very connection: a
    // socket connecting, closing or listening on the same address pair is another.
    return oursFound == SocketTable::Found && ours.state == TcpEstablished && ours.ends == ends &&
           peerFound == SocketTable::Found && peer.state == TcpEstablished && peer.ends == ends.reversed() &&
           held(peer.inode);
}

bool
peerIsOwn(const TcpEnds& ends, const OwnSockets& own, const ReportedConnections& reports,
          std::chrono::milliseconds wait, SocketTable& table)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    TcpSocket ours, peer;
    const SocketTable::Result oursFound = table.find(ends, ours);
    const SocketTable::Result peerFound = oursFound == SocketTable::Found ? table.find(ends.reversed(), peer)
                                                                          : SocketTable::NotFound;
    // Another process's socket is refused at once; only one of ours waits.
    return ownConnection(ends, oursFound, ours, peerFound, peer,
                         [&own](unsigned long inode) { return own.holds(inode); }) &&
           reports.waitReported(ends, until);
}

}
