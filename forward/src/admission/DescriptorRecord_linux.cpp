#include <admission/DescriptorRecord.h>

#include <cstdlib>

#include <dirent.h>

namespace IceForward
{

std::vector<int>
openDescriptors()
{
    std::vector<int> open;
    DIR* fds = opendir("/proc/self/fd");
    if(!fds)
    {
        return open;
    }
    const int own = dirfd(fds);
    while(const dirent* entry = readdir(fds))
    {
        const int fd = std::atoi(entry->d_name);
        if(entry->d_name[0] != '.' && fd != own)
        {
            open.push_back(fd);
        }
    }
    closedir(fds);
    return open;
}

}
