#include <OrdinaryUser.h>

#include <cerrno>
#include <cstring>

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
