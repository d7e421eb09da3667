#include <admission/AdmissionRule.h>
#include <admission/ReportedConnections.h>

#include <unistd.h>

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

int
peerDescriptor(const OwnSockets& own, const TcpSocket& peer)
{
    // Another user's socket is in this process only if one was handed to
    // it: where it is not among the likely descriptors, none is looked at.
    return own.descriptorOf(peer.inode, peer.uid == geteuid());
}

AdmissionVerdict
admissionOf(const AdmissionEvidence& evidence)
{
    if(!evidence.ours)
    {
        return AdmissionVerdict::Refused;
    }
    if(evidence.reported)
    {
        return AdmissionVerdict::Admitted;
    }
    return evidence.waited < evidence.patience ? AdmissionVerdict::Wait : AdmissionVerdict::Refused;
}

bool
peerIsOwn(const TcpEnds& ends, const OwnSockets& own, const ReportedConnections& reports,
          std::chrono::milliseconds wait, SocketTable& table)
{
    const auto since = std::chrono::steady_clock::now();
    TcpSocket ours, peer;
    const SocketTable::Result oursFound = table.find(ends, ours);
    const SocketTable::Result peerFound = oursFound == SocketTable::Found ? table.find(ends.reversed(), peer)
                                                                          : SocketTable::NotFound;
    AdmissionEvidence evidence = {};
    evidence.ours = ownConnection(ends, oursFound, ours, peerFound, peer, [&](unsigned long inode) {
        return peerDescriptor(own, peer) >= 0 && inode == peer.inode;
    });
    evidence.reported = evidence.ours && reports.reported(ends);
    evidence.patience = wait;
    for(;;)
    {
        const AdmissionVerdict verdict = admissionOf(evidence);
        if(verdict != AdmissionVerdict::Wait)
        {
            return verdict == AdmissionVerdict::Admitted;
        }
        evidence.reported = reports.waitReported(ends, since + wait);
        evidence.waited = std::chrono::steady_clock::now() - since;
    }
}

}
