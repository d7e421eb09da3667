#include <admission/OwnDescriptors.h>

#include <cstdlib>

#include <arpa/inet.h>
#include <dirent.h>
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

// Every socket of /proc/self/fd, by inode, until each says stop. fstat on
// the descriptor costs far less than reading the link.
template<class Each>
void
eachSocket(Each each)
{
    const DescriptorLook look;
    DIR* fds = opendir("/proc/self/fd");
    if(!fds)
    {
        return;
    }
    const int own = dirfd(fds);
    while(const dirent* entry = readdir(fds))
    {
        const int fd = std::atoi(entry->d_name);
        struct stat st;
        if(entry->d_name[0] != '.' && fd != own && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) &&
           !each(static_cast<unsigned long>(st.st_ino), fd))
        {
            break;
        }
    }
    closedir(fds);
}

}

OwnSockets::OwnSockets()
{
    eachSocket([this](unsigned long inode, int) {
        _before.insert(inode);
        return true;
    });
}

bool
OwnSockets::holds(unsigned long inode) const
{
    if(inode == 0 || _before.count(inode))
    {
        return false;
    }
    bool found = false;
    eachSocket([&](unsigned long held, int) {
        found = held == inode;
        return !found;
    });
    return found;
}

std::map<unsigned long, int>
OwnSockets::heldNow() const
{
    std::map<unsigned long, int> held;
    eachSocket([&](unsigned long inode, int fd) {
        if(!_before.count(inode))
        {
            held[inode] = fd;
        }
        return true;
    });
    return held;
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
    // The descriptor may have been closed and reused since it was seen.
    auto copyOf = [inode](int held) {
        int copy = fcntl(held, F_DUPFD_CLOEXEC, 0);
        if(copy >= 0 && socketInode(copy) != inode)
        {
            close(copy);
            copy = -1;
        }
        return copy;
    };
    int copy = fd >= 0 ? copyOf(fd) : -1;
    if(copy < 0)
    {
        eachSocket([&](unsigned long held, int heldFd) {
            if(held == inode)
            {
                copy = copyOf(heldFd);
            }
            return held != inode;
        });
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
