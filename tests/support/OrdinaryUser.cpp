#include <OrdinaryUser.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <grp.h>
#include <linux/filter.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// No account needs to exist for it; nobody (65534) is the intruders'.
const uid_t ordinaryId = 65533;

}

std::string
runAsOrdinaryUser()
{
    if(geteuid() != 0)
    {
        return std::string();
    }
    if(setgroups(0, nullptr) != 0 || setresgid(ordinaryId, ordinaryId, ordinaryId) != 0 ||
       setresuid(ordinaryId, ordinaryId, ordinaryId) != 0)
    {
        return std::string("cannot become an ordinary user: ") + strerror(errno);
    }
    // A change of ids leaves /proc/self to root; the router reads its own descriptors there.
    if(prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0)
    {
        return std::string("cannot own /proc/self again: ") + strerror(errno);
    }
    return std::string();
}

gid_t
ordinaryUserGroup()
{
    return ordinaryId;
}

void
giveToOrdinaryUser(const std::string& dir)
{
    if(geteuid() != 0)
    {
        return;
    }
    auto give = [](const std::filesystem::path& path) {
        if(lchown(path.c_str(), ordinaryId, ordinaryId) != 0)
        {
            throw std::runtime_error("cannot give " + path.string() + " to an ordinary user: " + strerror(errno));
        }
    };
    give(dir);
    for(const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    {
        give(entry.path());
    }
}

bool
tcpSocketFilterAllowed()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sock_filter all[] = {BPF_STMT(BPF_RET | BPF_K, 0xffffffff)};
    const sock_fprog program = {1, all};
    const bool allowed = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)) == 0;
    if(fd >= 0)
    {
        close(fd);
    }
    return allowed;
}

std::string
withoutWeakGateWarning(const std::string& output)
{
    static const std::string warning = "warning: IceForward: the socket filter ";
    std::string kept;
    std::string::size_type from = 0;
    while(from < output.size())
    {
        std::string::size_type end = output.find('\n', from);
        end = end == std::string::npos ? output.size() : end + 1;
        const std::string line = output.substr(from, end - from);
        if(line.find(warning) == std::string::npos)
        {
            kept += line;
        }
        from = end;
    }
    return kept;
}
