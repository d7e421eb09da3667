#include <Threads.h>

#include <fstream>
#include <string>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

std::set<pid_t>
tasks()
{
    std::set<pid_t> result;
    DIR* dir = opendir("/proc/self/task");
    if(!dir)
    {
        return result;
    }
    while(dirent* e = readdir(dir))
    {
        // Skips "." and "..", on which stol would throw.
        if(e->d_name[0] != '.')
        {
            result.insert(static_cast<pid_t>(std::stol(e->d_name)));
        }
    }
    closedir(dir);
    return result;
}

pid_t
currentTid()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

long
residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while(std::getline(status, line))
    {
        if(line.compare(0, 6, "VmRSS:") == 0)
        {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}
