#include <admission/DescriptorLook.h>

#include <cerrno>
#include <mutex>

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
        // In its number at once: no other thread can take it between.
        const int copy = dup3(held, _fd, O_CLOEXEC);
        if(copy >= 0)
        {
            _fd = -1; // kept again once the copy is closed
        }
        return copy;
    }

private:
    std::mutex _mutex;
    int _fd = -1;
};

SpareDescriptor spare;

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

}
