#include <admission/AdmissionRule.h>
#include <admission/ConnectionJudge.h>
#include <admission/DescriptorLook.h>
#include <admission/DoorStep.h>
#include <admission/Gate.h>

#include <fcntl.h>

#include <algorithm>

namespace IceForward
{

namespace
{

void
keepFromChildren(unsigned long inode, int fd)
{
    const DescriptorLook look;
    // Only while the descriptor is still that socket's.
    if(fd >= 0 && socketInode(fd) == inode)
    {
        fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
}

}

ConnectionJudge::ConnectionJudge(const std::shared_ptr<const OwnSockets>& own,
                                 const std::shared_ptr<ReportedConnections>& reports, const Ipv4Endpoint& listening,
                                 const std::atomic<bool>& stopping) :
    _own(own),
    _reports(reports),
    _listening(listening),
    _stopping(stopping)
{
}

bool
ConnectionJudge::decide(const Gate& gate, bool quietLookDue, Clock::time_point now)
{
    std::vector<TcpEnds> accepted;
    const bool complete = _reports->takeAccepted(accepted);
    std::vector<Undecided> due;
    for(const TcpEnds& ends : accepted)
    {
        if(ends.localAddress == _listening.address && ends.localPort == _listening.port)
        {
            due.push_back({ends, 0, -1, now, now});
        }
    }
    // Those waiting: at their report, or once their wait is over.
    for(auto u = _undecided.begin(); u != _undecided.end();)
    {
        if(now >= u->second.next || _reports->reported(u->second.ends))
        {
            due.push_back(u->second);
            u = _undecided.erase(u);
        }
        else
        {
            ++u;
        }
    }
    const bool everySocket = !complete || quietLookDue;
    if(everySocket)
    {
        lookAtEverySocket(due, now);
    }
    // Asked of the kernel together, as many at a time as a flood brings;
    // a stop waits for one batch at most.
    const size_t batch = 256;
    for(size_t first = 0; first < due.size() && !_stopping; first += batch)
    {
        judgeAll(gate, std::vector<Undecided>(due.begin() + first, due.begin() + std::min(due.size(), first + batch)),
                 now);
    }
    forgetGone();
    return everySocket;
}

void
ConnectionJudge::judgeAll(const Gate& gate, const std::vector<Undecided>& due, Clock::time_point now)
{
    std::vector<TcpEnds> ends; // ours and the peer's of each
    for(const Undecided& u : due)
    {
        ends.push_back(u.ends);
        ends.push_back(u.ends.reversed());
    }
    std::vector<TcpSocket> found;
    std::vector<SocketTable::Result> results;
    kernelSockets().findAll(ends, found, results);
    // Where the adapter holds each: among the likely descriptors, else one
    // look at every descriptor for all that were not.
    std::map<unsigned long, int> everySocket;
    bool lookedAtEvery = false;
    auto descriptorOf = [&](unsigned long inode) {
        const int likely = _own->descriptorOf(inode, false);
        if(likely >= 0 || lookedAtEvery)
        {
            return likely >= 0 ? likely : everySocket.count(inode) ? everySocket[inode] : -1;
        }
        everySocket = _own->heldNow();
        lookedAtEvery = true;
        return everySocket.count(inode) ? everySocket[inode] : -1;
    };
    for(size_t i = 0; i < due.size(); ++i)
    {
        Undecided u = due[i];
        const TcpSocket& mine = found[2 * i];
        // The kernel answers for the listener when the connection is gone.
        const bool accepted = results[2 * i] == SocketTable::Found && mine.inode != 0 && mine.state != TcpListen &&
                              mine.ends == u.ends;
        if(u.inode == 0)
        {
            // Just reported: gone already, or reported before.
            if(!accepted || _decided.count(mine.inode) || _undecided.count(mine.inode) ||
               (u.fd = descriptorOf(mine.inode)) < 0)
            {
                continue;
            }
            u.inode = mine.inode;
        }
        else if(_decided.count(u.inode) || _undecided.count(u.inode))
        {
            continue; // found twice in one look
        }
        judge(gate, u, mine, results[2 * i + 1], found[2 * i + 1], now);
    }
}

void
ConnectionJudge::judge(const Gate& gate, Undecided u, const TcpSocket& mine, SocketTable::Result peerFound,
                       const TcpSocket& peer, Clock::time_point now)
{
    int peerFd = -1;
    // Another process's socket is refused at once; one of ours only
    // with the report that our middleware opened it.
    const bool ours = mine.inode == u.inode &&
                      ownConnection(u.ends, SocketTable::Found, mine, peerFound, peer, [&](unsigned long) {
                          peerFd = peerDescriptor(*_own, peer);
                          return peerFd >= 0;
                      });
    AdmissionEvidence evidence = {};
    evidence.ours = ours;
    evidence.reported = ours && _reports->reported(u.ends);
    evidence.waited = now - u.since;
    evidence.patience = patience(evidence);
    const AdmissionVerdict verdict = admissionOf(evidence);
    if(verdict == AdmissionVerdict::Wait)
    {
        const auto reportDue = u.since + reportWait;
        u.next = now < reportDue ? reportDue : std::min(now + reportWait / 4, u.since + establishingWait);
        _undecided[u.inode] = u; // undecided for now
        return;
    }
    settle(gate, u.inode, u.fd, verdict == AdmissionVerdict::Admitted, peer, peerFd);
}

// Our own connection waits for its report while nothing it sends reaches the
// adapter: up to reportWait, and for as long as the middleware is still
// establishing a connection to the adapter (its client thread, which reads
// the validation and reports, may be held by a slow callback), up to establishingWait.
std::chrono::steady_clock::duration
ConnectionJudge::patience(const AdmissionEvidence& evidence) const
{
    // Asked only where it matters: the report has not come.
    const bool establishing = evidence.ours && !evidence.reported && evidence.waited >= reportWait &&
                              _reports->establishingTo(_listening.port);
    return establishing ? establishingWait : reportWait;
}

void
ConnectionJudge::settle(const Gate& gate, unsigned long inode, int fd, bool admitted, const TcpSocket& peer,
                        int peerFd)
{
    bool done = true;
    if(admitted)
    {
        // Ice opens its sockets without close-on-exec: a program this
        // process starts would hold both ends of the connection.
        keepFromChildren(inode, fd);
        keepFromChildren(peer.inode, peerFd);
        // Open already, unless its report found no socket.
        onSocket(inode, fd, [&gate](int socket) { gate.open(socket); });
    }
    else
    {
        done = cut(inode, fd);
        _own->released(fd); // the middleware closes it next: the likeliest number for the next socket
    }
    _decided[inode] = {admitted, done, fd, admitted ? peer.inode : 0, admitted ? peerFd : -1};
}

// What the adapter no longer holds is gone, and its inode with it; its
// descriptor's number is the likeliest for the next socket.
void
ConnectionJudge::forgetGone()
{
    const DescriptorLook look;
    for(auto d = _decided.begin(); d != _decided.end();)
    {
        if(socketInode(d->second.fd) == d->first)
        {
            if(!d->second.admitted && !d->second.cut)
            {
                d->second.cut = cut(d->first, d->second.fd);
            }
            ++d;
            continue;
        }
        _own->released(d->second.fd);
        if(d->second.peerFd >= 0 && socketInode(d->second.peerFd) != d->second.peer)
        {
            _own->released(d->second.peerFd);
        }
        d = _decided.erase(d);
    }
}

// Every socket of the process, for a connection of the adapter that was
// never reported: this look's cost grows with the descriptors open.
void
ConnectionJudge::lookAtEverySocket(std::vector<Undecided>& found, Clock::time_point now)
{
    for(const std::pair<const unsigned long, int>& h : _own->heldNow())
    {
        TcpEnds e;
        if(!_decided.count(h.first) && !_undecided.count(h.first) && connectedEnds(h.second, h.first, e) &&
           e.localAddress == _listening.address && e.localPort == _listening.port)
        {
            found.push_back({e, h.first, h.second, now, now});
        }
    }
}

ConnectionJudge::Clock::time_point
ConnectionJudge::nextDue() const
{
    auto until = Clock::time_point::max();
    for(const auto& u : _undecided)
    {
        until = std::min(until, u.second.next);
    }
    return until;
}

}
