#include <admission/AdmissionRule.h>
#include <admission/DescriptorLook.h>
#include <admission/DoorStep.h>
#include <admission/Gate.h>
#include <admission/SocketTable.h>

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace IceForward
{

DoorStep::DoorStep(const std::shared_ptr<const OwnSockets>& own,
                   const std::shared_ptr<const ReportedConnections>& reports, uint32_t address, int port) :
    _own(own),
    _reports(reports),
    _address(address),
    _port(port),
    _nextLook(0)
{
}

bool
DoorStep::refused(const TcpEnds& accepted) const
{
    if(accepted.localAddress != _address || accepted.localPort != _port)
    {
        return false; // another adapter's
    }
    if(accepted.remotePort == 0)
    {
        return cutGone();
    }
    // Taken before the kernel is asked. A connection of ours to the port is
    // in flight from before its connect up to after its report: when none
    // is, and none was reported with these ends, this one is not ours.
    const bool oursInFlight = _reports->mayBeOpened(accepted, _port);
    std::vector<TcpEnds> ends = {accepted};
    if(oursInFlight)
    {
        ends.push_back(accepted.reversed());
    }
    std::vector<TcpSocket> found;
    std::vector<SocketTable::Result> results;
    // On kernels without socket diagnostics the door keeper asks for many at once.
    kernelSockets().quickFindAll(ends, found, results);
    const TcpSocket& mine = found[0];
    if(results[0] != SocketTable::Found || mine.inode == 0 || mine.state == TcpListen || !(mine.ends == accepted))
    {
        return false; // gone already, or not to be told here
    }
    // Meanwhile the rule decides but for the report, which may come later.
    // The middleware's sockets are made as this process's user; whether one
    // of this user is ours a look at the descriptors tells (the likely ones,
    // then every one), as often as the thread can spare the time: else the
    // door keeper looks.
    if(oursInFlight && (results[1] == SocketTable::Unavailable ||
                        ownConnection(accepted, results[0], mine, results[1], found[1], [&](unsigned long inode) {
                            return found[1].uid == geteuid() && heldOrUntold(inode);
                        })))
    {
        return false;
    }
    // The likely descriptors miss it only where the record is out of date
    // (files closed since it was made); one look at every descriptor renews it.
    return cutAt(mine.inode, _own->descriptorOf(mine.inode));
}

// Whether this process holds the socket, or it can't be told now: a look
// at every descriptor, which costs more the more are open, takes at most a
// fifth of the thread's time.
bool
DoorStep::heldOrUntold(unsigned long inode) const
{
    const auto start = Clock::now();
    if(start.time_since_epoch().count() < _nextLook)
    {
        return true;
    }
    const bool held = _own->descriptorOf(inode) >= 0;
    const auto end = Clock::now();
    _nextLook = (end + 4 * (end - start)).time_since_epoch().count();
    return held;
}

// One whose peer is gone is found by what it is: a socket of the adapter's
// port, accepted (no listener), connected to nobody any more. Of those, the
// one just accepted has bytes unread: those cut before, which the
// middleware may not have closed yet, have none.
bool
DoorStep::cutGone() const
{
    bool seen = false;
    unsigned long inode = 0;
    auto gone = [&](int fd) {
        sockaddr_in local;
        socklen_t localLen = sizeof(local);
        sockaddr_in remote;
        socklen_t remoteLen = sizeof(remote);
        int listening = 1;
        socklen_t listeningLen = sizeof(listening);
        int unread = 0;
        if(getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 || local.sin_family != AF_INET ||
           local.sin_addr.s_addr != _address || ntohs(local.sin_port) != _port ||
           getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listeningLen) != 0 || listening ||
           getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLen) == 0 || errno != ENOTCONN)
        {
            return false;
        }
        seen = true;
        return ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;
    };
    int fd = _own->descriptorWhere(gone, inode);
    if(fd < 0 && !seen)
    {
        _own->heldNow(); // the record was out of date
        fd = _own->descriptorWhere(gone, inode);
    }
    return cutAt(inode, fd);
}

// The middleware closes its sockets on this very thread, once the report
// returns: the descriptor it holds is the socket's throughout, and the cut
// needs no copy, so no free descriptor, which a flood may have taken.
bool
DoorStep::cutAt(unsigned long inode, int fd) const
{
    if(fd < 0 || socketInode(fd) != inode)
    {
        return false; // the door keeper finds it among every descriptor
    }
    reset(fd);
    _own->released(fd); // the middleware closes it next: the likeliest number for the next socket
    return true;
}

void
reset(int fd)
{
    const linger reset = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    shutdown(fd, SHUT_RDWR);
    drain(fd);
}

bool
cut(unsigned long inode, int seenAt)
{
    const int fd = duplicateSocket(inode, seenAt);
    if(fd < 0)
    {
        return false;
    }
    reset(fd);
    close(fd);
    keepSpareDescriptor(); // at once, if the copy was the spare: the next cut may need it
    return true;
}

}
