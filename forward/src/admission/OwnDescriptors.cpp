#include <admission/OwnDescriptors.h>

#include <cerrno>
#include <cstdlib>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SANITIZE_THREAD__
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace IceForward
{

DescriptorLook::DescriptorLook()
{
#ifdef __SANITIZE_THREAD__
    __tsan_ignore_thread_begin();
#endif
}

DescriptorLook::~DescriptorLook()
{
#ifdef __SANITIZE_THREAD__
    __tsan_ignore_thread_end();
#endif
}

namespace
{

// One descriptor kept for the moment the process has no other: a refused
// connection must still be cut then, or its descriptor is never given back.
class SpareDescriptor
{
public:
    void keep()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if(_fd < 0)
        {
            _fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
    }

    // A copy of held made with the spare descriptor's number, -1 if none.
    int duplicate(int held)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if(_fd < 0)
        {
            return -1;
        }
        close(_fd);
        const int copy = fcntl(held, F_DUPFD_CLOEXEC, 0);
        _fd = open("/dev/null", O_RDONLY | O_CLOEXEC); // fails while the copy is the last one free
        return copy;
    }

private:
    std::mutex _mutex;
    int _fd = -1;
};

SpareDescriptor spare;

}

OwnSockets::OwnSockets()
{
    for(const auto& held : _record.scan())
    {
        _before.insert(held.first);
    }
}

int
OwnSockets::descriptorOf(unsigned long inode, bool thorough) const
{
    if(inode == 0 || _before.count(inode))
    {
        return -1;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    return _record.find(inode, thorough);
}

int
OwnSockets::descriptorWhere(const std::function<bool(int)>& wanted, unsigned long& inode) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _record.findWhere([&](int fd, unsigned long at) { return !_before.count(at) && wanted(fd); }, inode);
}

void
OwnSockets::released(int fd) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    _record.released(fd);
}

std::map<unsigned long, int>
OwnSockets::heldNow() const
{
    // Looked at without the lock, which others' quick looks need meanwhile.
    DescriptorRecord fresh;
    std::map<unsigned long, int> held = fresh.scan();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _record = fresh;
    }
    for(unsigned long before : _before)
    {
        held.erase(before);
    }
    return held;
}

void
keepSpareDescriptor()
{
    spare.keep();
}

unsigned long
socketInode(int fd)
{
    const DescriptorLook look;
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) ? st.st_ino : 0;
}

int
duplicateSocket(unsigned long inode, int fd)
{
    const DescriptorLook look;
    if(fd < 0)
    {
        return -1;
    }
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if(copy < 0 && (errno == EMFILE || errno == ENFILE))
    {
        copy = spare.duplicate(fd);
        spare.keep();
    }
    // The descriptor may have been closed and reused since it was seen.
    if(copy >= 0 && socketInode(copy) != inode)
    {
        close(copy);
        copy = -1;
    }
    return copy;
}

bool
connectedEnds(int fd, unsigned long inode, TcpEnds& ends)
{
    const DescriptorLook look;
    sockaddr_in local, remote;
    socklen_t localLen = sizeof(local), remoteLen = sizeof(remote);
    // The same inode before and after: fd was that socket throughout.
    if(socketInode(fd) != inode || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
       getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLen) != 0 || socketInode(fd) != inode ||
       local.sin_family != AF_INET || remote.sin_family != AF_INET)
    {
        return false;
    }
    ends.localAddress = local.sin_addr.s_addr;
    ends.localPort = ntohs(local.sin_port);
    ends.remoteAddress = remote.sin_addr.s_addr;
    ends.remotePort = ntohs(remote.sin_port);
    return true;
}

void
shutDownEach(const OwnSockets& own, const std::function<bool(const TcpEnds&)>& chosen)
{
    for(const auto& held : own.heldNow())
    {
        TcpEnds ends;
        if(!connectedEnds(held.second, held.first, ends) || !chosen(ends))
        {
            continue;
        }
        // Through a copy that is that socket for sure: the descriptor may
        // have been closed and reused since it was seen.
        const int copy = duplicateSocket(held.first, held.second);
        if(copy >= 0)
        {
            shutdown(copy, SHUT_RDWR);
            close(copy);
        }
    }
}

}
