#include <Net.h>

#include <stdexcept>

#include <sys/socket.h>
#include <unistd.h>

namespace
{

int
connectNonBlocking(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopbackAddress(port);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    return fd;
}

}

sockaddr_in
loopbackAddress(int port)
{
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

int
listenLoopback(int backlog)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopbackAddress();
    if(fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, backlog) != 0)
    {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    return fd;
}

int
portOf(int fd)
{
    sockaddr_in addr = {};
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

int
refusedPort()
{
    int fd = listenLoopback(1);
    int port = portOf(fd);
    close(fd);
    return port;
}

BlackHole::BlackHole() :
    _listener(listenLoopback(0))
{
    _port = portOf(_listener);
    // Linux drops a SYN while the accept queue is full, so later connects hang.
    for(int i = 0; i < 3; ++i)
    {
        _fillers.push_back(connectNonBlocking(_port));
    }
    usleep(100 * 1000);
}

BlackHole::~BlackHole()
{
    for(int fd : _fillers)
    {
        close(fd);
    }
    close(_listener);
}
