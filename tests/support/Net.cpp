#include <Net.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

int
connectNonBlocking(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopbackAddress(port);
    // Returns before the handshake is done, and the result is ignored: a connect that stays
    // pending is what the caller wants. The caller closes the descriptor.
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    return fd;
}

// Hands each connection to the listener to accepted, until the wake
// descriptor is readable.
template<class Accepted>
void
acceptUntilWoken(int listener, int wake, Accepted accepted)
{
    while(true)
    {
        pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        // The wake descriptor is checked first, so once woken the loop accepts no more, even if
        // connections are waiting.
        if(poll(fds, 2, -1) < 0 || fds[1].revents)
        {
            return;
        }
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if(fd >= 0)
        {
            // The callback takes over the descriptor and has to close it or keep it for closing
            // later.
            accepted(fd);
        }
    }
}

}

sockaddr_in
loopbackAddress(int port)
{
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0, the default, lets the system choose a free port at bind; portOf() then tells which.
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

int
connectLoopback(int port, int fd)
{
    if(fd < 0)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    const sockaddr_in address = loopbackAddress(port);
    if(fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        // Also closes a descriptor the caller passed in, so after -1 the caller must not use or
        // close it again.
        close(fd);
        return -1;
    }
    return fd;
}

int
listenLoopback(int backlog, int receiveBuffer)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopbackAddress();
    // Set before listen, so that accepted connections advertise the small window.
    if(fd >= 0 && receiveBuffer > 0)
    {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    }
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

std::string
bareConfigAt(int port)
{
    return "Hello.Proxy=hello:tcp -h 127.0.0.1 -p " + std::to_string(port) + "\n";
}

namespace
{

// A one-byte message with room for one descriptor.
struct DescriptorMessage
{
    DescriptorMessage()
    {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
    }

    char byte = 'd';
    iovec data = {&byte, 1};
    char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = {};
};

}

bool
sendDescriptor(int channel, int fd)
{
    DescriptorMessage m;
    cmsghdr* rights = CMSG_FIRSTHDR(&m.message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the padding after the descriptor, while the buffer's CMSG_SPACE includes
    // it.
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &fd, sizeof(int));
    // With MSG_NOSIGNAL a closed peer makes this return false instead of raising SIGPIPE. The
    // sender still owns its fd and must close it.
    return sendmsg(channel, &m.message, MSG_NOSIGNAL) == 1;
}

int
receiveDescriptor(int channel)
{
    DescriptorMessage m;
    // One byte is expected; 0, when the peer has closed, counts as failure too. The descriptor
    // received is a new one, which the caller closes.
    if(recvmsg(channel, &m.message, MSG_CMSG_CLOEXEC) != 1)
    {
        return -1;
    }
    const cmsghdr* rights = CMSG_FIRSTHDR(&m.message);
    if(!rights || rights->cmsg_type != SCM_RIGHTS)
    {
        return -1;
    }
    int fd;
    std::memcpy(&fd, CMSG_DATA(rights), sizeof(int));
    return fd;
}

int
freePort()
{
    int fd = listenLoopback(1);
    int port = portOf(fd);
    // Closing frees the port without reserving it, unlike RefusedPort, so the program should
    // listen on it soon.
    close(fd);
    return port;
}

RefusedPort::RefusedPort() :
    _fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    // Bound but not listening: connects get a reset.
    sockaddr_in addr = loopbackAddress();
    if(_fd < 0 || bind(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        throw std::runtime_error("cannot bind on 127.0.0.1");
    }
    _port = portOf(_fd);
}

RefusedPort::~RefusedPort()
{
    close(_fd);
}

BlackHole::BlackHole() :
    _listener(listenLoopback(0))
{
    _port = portOf(_listener);
    // Linux drops a SYN while the accept queue is full, so later connects hang.
    for(int i = 0; i < 3; ++i)
    {
        // With a backlog of 0 Linux still queues one connection, so three attempts are enough to
        // fill it. They must not block, since those that find no room stay pending.
        _fillers.push_back(connectNonBlocking(_port));
    }
    // Gives the fillers time to take the queue before anyone else connects.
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

SilentPeer::SilentPeer(bool validate, int receiveBuffer) :
    _listener(listenLoopback(64, receiveBuffer)),
    _port(portOf(_listener)),
    _validate(validate)
{
    if(pipe2(_wake, O_CLOEXEC) != 0)
    {
        throw std::runtime_error("pipe failed");
    }
    // Started last, in the body: the thread uses the pipe as well as _mutex and _connections,
    // which are declared after _thread.
    _thread = std::thread([this] { run(); });
}

SilentPeer::~SilentPeer()
{
    if(write(_wake[1], "x", 1) != 1)
    {
        // The thread also ends when the listener closes.
    }
    _thread.join();
    // No lock is needed once the thread has been joined. Until here the connections stay open, so
    // clients see silence rather than a close.
    for(int fd : _connections)
    {
        close(fd);
    }
    close(_listener);
    close(_wake[0]);
    close(_wake[1]);
}

size_t
SilentPeer::accepted() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _connections.size();
}

size_t
SilentPeer::unread() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    size_t n = 0;
    for(int fd : _connections)
    {
        int queued = 0;
        if(ioctl(fd, FIONREAD, &queued) == 0 && queued > 0)
        {
            n += static_cast<size_t>(queued);
        }
    }
    return n;
}

void
SilentPeer::run()
{
    // Ice 1.0 protocol, encoding 1.0, "validate connection", no compression, 14 bytes.
    static const unsigned char validation[] = {'I', 'c', 'e', 'P', 1, 0, 1, 0, 3, 0, 14, 0, 0, 0};
    acceptUntilWoken(_listener, _wake[0], [this](int fd) {
        // Counted before the client can see the validation and go on.
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _connections.push_back(fd);
        }
        if(_validate && write(fd, validation, sizeof(validation)) != sizeof(validation))
        {
            // The client sees a broken connection instead: also a fault.
        }
    });
}

int
connectionsTo(int port, pid_t owner)
{
    // The sockets, by inode, whose remote end is that port on 127.0.0.1.
    std::set<std::string> inodes;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // header
    char remote[32];
    snprintf(remote, sizeof(remote), "0100007F:%04X", port);
    while(std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, local, peer, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if(peer == remote && state == "01")
        {
            inodes.insert(inode);
        }
    }
    int n = 0;
    std::error_code ignored;
    for(const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(owner) + "/fd", ignored))
    {
        const std::string target = std::filesystem::read_symlink(fd.path(), ignored).string();
        if(target.compare(0, 8, "socket:[") == 0 && inodes.count(target.substr(8, target.size() - 9)))
        {
            ++n;
        }
    }
    return n;
}

std::vector<std::string>
listenersOn(int port)
{
    std::vector<std::string> addresses;
    char suffix[8];
    snprintf(suffix, sizeof(suffix), ":%04X", port);
    for(const char* path : {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        std::ifstream table(path);
        std::string line;
        std::getline(table, line); // header
        while(std::getline(table, line))
        {
            std::istringstream fields(line);
            std::string slot, local, peer, state;
            fields >> slot >> local >> peer >> state;
            const size_t colon = local.rfind(':');
            if(state == "0A" && colon != std::string::npos && local.substr(colon) == suffix)
            {
                addresses.push_back(local.substr(0, colon));
            }
        }
    }
    return addresses;
}

ResettingPeer::ResettingPeer() :
    _listener(listenLoopback(64)),
    _port(portOf(_listener))
{
    if(pipe2(_wake, O_CLOEXEC) != 0)
    {
        throw std::runtime_error("pipe failed");
    }
    _thread = std::thread([this] {
        acceptUntilWoken(_listener, _wake[0], [this](int fd) {
            // Counted before the client can see the reset.
            ++_attempts;
            linger reset = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
            close(fd);
        });
    });
}

ResettingPeer::~ResettingPeer()
{
    if(write(_wake[1], "x", 1) != 1)
    {
        // The thread also ends when the listener closes.
    }
    _thread.join();
    close(_listener);
    close(_wake[0]);
    close(_wake[1]);
}

PendingConnects::PendingConnects(int port) :
    _port(port),
    _before(pendingNow())
{
    _thread = std::thread([this] {
        while(!_done)
        {
            // Read outside the lock, so that seen() never waits for the table to be parsed.
            std::set<int> now = pendingNow();
            {
                std::lock_guard<std::mutex> lock(_mutex);
                for(int local : now)
                {
                    if(!_before.count(local))
                    {
                        // A set of local ports counts a connect once, however many rounds find it
                        // pending.
                        _seen.insert(local);
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

PendingConnects::~PendingConnects()
{
    // The thread checks the flag once a round, so the join waits for at most the current scan and
    // sleep.
    _done = true;
    _thread.join();
}

size_t
PendingConnects::seen() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _seen.size();
}

std::set<int>
PendingConnects::pendingNow() const
{
    std::set<int> ports;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line); // header
    while(std::getline(in, line))
    {
        std::istringstream is(line);
        std::string slot, local, remote, state;
        is >> slot >> local >> remote >> state;
        const std::string::size_type l = local.find(':'), r = remote.find(':');
        // Ports are hex after the colon: a remote of "0100007F:2710" gives 10000, and a local
        // "0100007F:9C40" is stored as 40000.
        if(state == "02" && l != std::string::npos && r != std::string::npos &&
           std::stoi(remote.substr(r + 1), nullptr, 16) == _port)
        {
            ports.insert(std::stoi(local.substr(l + 1), nullptr, 16));
        }
    }
    return ports;
}

