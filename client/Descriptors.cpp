#include <Descriptors.h>

#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

std::vector<int>
inherited()
{
    // Gathered in full before the caller closes anything, since a close during the scan would
    // change the directory being read.
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if(!dir)
    {
        return fds;
    }
    while(const dirent* entry = readdir(dir))
    {
        const int fd = std::atoi(entry->d_name);
        // "." and ".." convert to 0 and drop out with the standard streams.
        if(fd > 2 && fd != dirfd(dir))
        {
            fds.push_back(fd);
        }
    }
    closedir(dir);
    return fds;
}

bool
networkSocket(int fd)
{
    int domain = 0;
    socklen_t len = sizeof(domain);
    // Fails on a descriptor that is no socket, so files and pipes give false.
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && (domain == AF_INET || domain == AF_INET6);
}

}

void
prepareDescriptors()
{
    for(int fd : inherited())
    {
        if(networkSocket(fd))
        {
            close(fd);
        }
        else
        {
            const int flags = fcntl(fd, F_GETFD);
            if(flags >= 0)
            {
                fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
            }
        }
    }
}
