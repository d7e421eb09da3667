#include <Unread.h>

#include <Net.h>

#include <algorithm>
#include <cerrno>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

const int established = 1; // TCP_ESTABLISHED

int
stateOf(int fd)
{
    tcp_info info = {};
    socklen_t length = sizeof(info);
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? info.tcpi_state : -1;
}

int
portOf(int fd, bool peer)
{
    sockaddr_in a = {};
    socklen_t length = sizeof(a);
    const int r = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length)
                       : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return r == 0 && a.sin_family == AF_INET ? ntohs(a.sin_port) : -1;
}

// The descriptor the adapter holds for the other end of fd, -1 until it has accepted it.
int
adapterSide(int fd, int routerPort)
{
    const int ours = portOf(fd, false);
    for(int candidate = 0; candidate < 4096; ++candidate)
    {
        if(candidate != fd && portOf(candidate, false) == routerPort && portOf(candidate, true) == ours)
        {
            return candidate;
        }
    }
    return -1;
}

// Bytes queued unread in the adapter's socket, -1 unless it is established
// before and after the look: the door keeper drops them only once it shut it down.
long
unreadAt(int fd, int client, int routerPort)
{
    if(portOf(fd, true) != portOf(client, false) || stateOf(fd) != established)
    {
        return -1;
    }
    int queued = 0;
    if(ioctl(fd, SIOCINQ, &queued) != 0 || stateOf(fd) != established || portOf(fd, false) != routerPort)
    {
        return -1;
    }
    return queued;
}

}

SentBytes
sendUnreported(int port, const std::string& data, std::chrono::seconds bound)
{
    SentBytes sent;
    const int fd = connectLoopback(port);
    if(fd < 0)
    {
        sent.open = false;
        return sent;
    }
    const auto start = std::chrono::steady_clock::now();
    long offered = 0;
    int adapter = -1;
    while(sent.open && std::chrono::steady_clock::now() < start + bound)
    {
        if(offered < static_cast<long>(data.size()))
        {
            const ssize_t n = send(fd, data.data() + offered, data.size() - offered, MSG_DONTWAIT | MSG_NOSIGNAL);
            offered += n > 0 ? n : 0;
        }
        pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 5);
        char buffer[256];
        const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT); // the adapter's validation
        sent.open = n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        int unacknowledged = 0;
        // Only while still established: a reset empties the queue too.
        if(!sent.open || ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || stateOf(fd) != established)
        {
            continue;
        }
        const long acknowledged = offered - unacknowledged;
        sent.acknowledged = std::max(sent.acknowledged, acknowledged);
        adapter = adapter >= 0 ? adapter : adapterSide(fd, port);
        const long unread = adapter >= 0 ? unreadAt(adapter, fd, port) : -1;
        // What the kernel acknowledged before is all still there, unless the middleware read some.
        sent.read = sent.read || (unread >= 0 && unread < acknowledged);
    }
    sent.openFor = std::chrono::steady_clock::now() - start;
    close(fd);
    return sent;
}
