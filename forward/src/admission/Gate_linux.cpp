#include <admission/Gate.h>

#include <linux/filter.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace IceForward
{

namespace
{

// The receive buffer an admitted connection gets once the small window is
// lifted. Its window scale was fixed at the handshake by the small window,
// so its window stays within 64 KB: on loopback that is still far more than
// a request needs to go at the speed of the copy.
const int admittedBuffer = 512 * 1024;

// The most connections the accept queue can hold (the kernel's own bound
// of a backlog): the sweep ends there even if more keep coming.
const int queueBound = 65536;

// Keeps only the TCP header of each segment that comes in: the sender's
// data is never acknowledged, and sent again once the filter is detached.
int
attachFilter(int listener)
{
    static sock_filter headerOnly[] = {BPF_STMT(BPF_RET | BPF_K, 1)}; // trimmed to the header, never less
    const sock_fprog program = {1, headerOnly};
    return setsockopt(listener, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)) == 0 ? 0 : errno;
}

// The smallest receive buffer and window the kernel allows (it raises both
// to its minimum). The buffer is set too: a buffer the kernel may grow
// would take the window clamp up with it. The low-water mark, which the
// kernel lowers to half that buffer, keeps the middleware's poll from
// waking for what a connection sent while it leaves the window more than
// a segment free (some 600 bytes): only for its end.
int
shrinkWindow(int listener)
{
    const int least = 1;
    const int most = 1 << 30;
    if(setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &least, sizeof(least)) != 0 ||
       setsockopt(listener, IPPROTO_TCP, TCP_WINDOW_CLAMP, &least, sizeof(least)) != 0 ||
       setsockopt(listener, SOL_SOCKET, SO_RCVLOWAT, &most, sizeof(most)) != 0)
    {
        return errno;
    }
    return 0;
}

void
reset(int fd)
{
    const linger now = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
    close(fd);
}

// Connections the kernel completed before the gate was set: the middleware
// has not accepted any yet, and none of them is ours, since this process
// opens none before the adapter is active.
void
refuseQueued(int listener)
{
    for(int i = 0; i < queueBound; ++i)
    {
        pollfd p = {listener, POLLIN, 0};
        if(poll(&p, 1, 0) != 1 || !(p.revents & POLLIN))
        {
            return;
        }
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if(fd >= 0)
        {
            reset(fd);
        }
        else if(errno != ECONNABORTED && errno != EINTR)
        {
            return;
        }
    }
}

}

Gate::Gate(int listener) : _filterError(EBADF), _windowError(EBADF)
{
    if(listener < 0)
    {
        return;
    }
    _filterError = attachFilter(listener);
    _windowError = _filterError == 0 ? 0 : shrinkWindow(listener);
    refuseQueued(listener);
}

void
Gate::closeOn(int listener) const
{
    if(_filterError == 0)
    {
        attachFilter(listener);
    }
    else if(_windowError == 0)
    {
        shrinkWindow(listener);
    }
}

void
Gate::open(int fd) const
{
    if(_filterError == 0)
    {
        const int none = 0;
        setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &none, sizeof(none));
    }
    else if(_windowError == 0)
    {
        const int any = 1;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &admittedBuffer, sizeof(admittedBuffer));
        setsockopt(fd, IPPROTO_TCP, TCP_WINDOW_CLAMP, &admittedBuffer, sizeof(admittedBuffer));
        setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &any, sizeof(any)); // wakes the poll for what is there
    }
}

std::string
Gate::weakness() const
{
    if(_filterError == 0)
    {
        return std::string();
    }
    const std::string filter = std::string("the socket filter that keeps a connection's bytes unread until it is "
                                           "admitted could not be set (") + strerror(_filterError) +
                               (_filterError == EPERM ? "; this kernel lets only CAP_NET_ADMIN set one on TCP)" : ")");
    if(_windowError == 0)
    {
        return filter + ": another process's connection to the router's port gets up to about 1 KB acknowledged "
                        "(the smallest receive window) before the door keeper cuts it; the middleware reads none of "
                        "it below about 600 bytes, and the door keeper drops what it finds unread";
    }
    return filter + ", nor the small receive window (" + strerror(_windowError) +
           "): another process's connection to the router's port can send until the door keeper cuts it, "
           "which it does as it sees it";
}

void
drain(int fd)
{
    char scratch[4096];
    // The small window bounds what there is; a filtered socket holds nothing.
    for(int i = 0; i < 64 && recv(fd, scratch, sizeof(scratch), MSG_DONTWAIT) > 0; ++i)
    {
    }
}

}
