#include <Descendants.h>

#include <dirent.h>
#include <fstream>
#include <map>
#include <string>

#include <sys/prctl.h>
#include <unistd.h>

void
adoptOrphans()
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

std::set<pid_t>
runningDescendants()
{
    // Each running process's parent, from /proc/<pid>/stat: the state and
    // the parent follow the name, which may itself hold spaces and brackets.
    std::map<pid_t, pid_t> parentOf;
    DIR* proc = opendir("/proc");
    if(!proc)
    {
        return {};
    }
    while(dirent* entry = readdir(proc))
    {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if(pid <= 0)
        {
            continue;
        }
        std::ifstream in("/proc/" + std::string(entry->d_name) + "/stat");
        std::string stat;
        std::getline(in, stat);
        const std::string::size_type nameEnd = stat.rfind(')');
        if(nameEnd == std::string::npos || nameEnd + 4 > stat.size())
        {
            continue; // gone meanwhile
        }
        const char state = stat[nameEnd + 2];
        if(state != 'Z' && state != 'X')
        {
            parentOf[pid] = static_cast<pid_t>(atoi(stat.c_str() + nameEnd + 4));
        }
    }
    closedir(proc);

    std::set<pid_t> found;
    for(const auto& [pid, parent] : parentOf)
    {
        for(pid_t up = parent; up > 1; )
        {
            if(up == getpid())
            {
                found.insert(pid);
                break;
            }
            auto next = parentOf.find(up);
            if(next == parentOf.end())
            {
                break;
            }
            up = next->second;
        }
    }
    return found;
}
