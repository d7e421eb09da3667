#ifndef CONNECTION_JUDGE_H
#define CONNECTION_JUDGE_H

#include <Ipv4Endpoint.h>
#include <admission/AdmissionRule.h>
#include <admission/OwnSockets.h>
#include <admission/ReportedConnections.h>
#include <admission/SocketTable.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace IceForward
{

class Gate;

// The door keeper's decisions on the adapter's connections: each one the
// communicator reports it accepted is admitted (its gate opened) or cut off,
// or waits for the report of its other end; what the adapter no longer holds
// is forgotten. Used by the door keeper's thread alone.
class ConnectionJudge
{
public:
    typedef std::chrono::steady_clock Clock;

    // listening: the adapter's endpoint; stopping: set when a decision
    // under way may end after its batch.
    ConnectionJudge(const std::shared_ptr<const OwnSockets>& own, const std::shared_ptr<ReportedConnections>& reports,
                    const Ipv4Endpoint& listening, const std::atomic<bool>& stopping);

    // Decides those reported accepted since the last call and those whose
    // wait is over or whose report came, opening the gate of each admitted.
    // Also looks at every socket, for connections never reported, where
    // quietLookDue or some reports were dropped; true if it did.
    bool decide(const Gate&, bool quietLookDue, Clock::time_point now);

    // When one waiting is to be looked at again without a report; max if none waits.
    Clock::time_point nextDue() const;

private:
    struct Decided
    {
        bool admitted;
        bool cut;           // a refused one whose cut went through
        int fd;             // where the adapter's middleware holds it
        unsigned long peer; // an admitted one's other end, 0 if unknown
        int peerFd;
    };

    struct Undecided
    {
        TcpEnds ends;
        unsigned long inode; // 0: not yet known (a connection just reported)
        int fd;
        Clock::time_point since; // when it was first seen
        Clock::time_point next;  // when to look at it again without a report
    };

    void judgeAll(const Gate&, const std::vector<Undecided>&, Clock::time_point now);
    void judge(const Gate&, Undecided, const TcpSocket& mine, SocketTable::Result peerFound, const TcpSocket& peer,
               Clock::time_point now);
    std::chrono::steady_clock::duration patience(const AdmissionEvidence&) const;
    void settle(const Gate&, unsigned long inode, int fd, bool admitted, const TcpSocket& peer, int peerFd);
    void forgetGone();
    void lookAtEverySocket(std::vector<Undecided>& found, Clock::time_point now);

    const std::shared_ptr<const OwnSockets> _own;
    const std::shared_ptr<ReportedConnections> _reports;
    const Ipv4Endpoint _listening;
    const std::atomic<bool>& _stopping;
    std::map<unsigned long, Decided> _decided;     // the adapter's connections, by inode
    std::map<unsigned long, Undecided> _undecided; // those waiting for their report
};

}

#endif
