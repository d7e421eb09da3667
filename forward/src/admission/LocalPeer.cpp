#include <admission/LocalPeer.h>
#include <admission/ReportedConnections.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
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

bool
rawAddress(const std::string& address, uint32_t& value)
{
    in_addr a;
    if(inet_pton(AF_INET, address.c_str(), &a) != 1)
    {
        return false;
    }
    value = a.s_addr;
    return true;
}

TcpSocket
fromDiag(const inet_diag_msg& m)
{
    TcpSocket s;
    s.ends.localAddress = m.id.idiag_src[0];
    s.ends.localPort = ntohs(m.id.idiag_sport);
    s.ends.remoteAddress = m.id.idiag_dst[0];
    s.ends.remotePort = ntohs(m.id.idiag_dport);
    s.state = m.idiag_state;
    s.inode = m.idiag_inode;
    return s;
}

class Netlink
{
public:
    Netlink() : fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~Netlink()
    {
        if(fd >= 0)
        {
            close(fd);
        }
    }
    const int fd;
};

// One request, its replies handed to each until the kernel says it is done.
// Unavailable if the kernel has no socket diagnostics or refuses the request.
template<class Each>
SocketTable::Result
ask(const void* request, size_t size, Each each)
{
    Netlink link;
    if(link.fd < 0 || send(link.fd, request, size, 0) != static_cast<ssize_t>(size))
    {
        return SocketTable::Unavailable;
    }
    long buffer[4096]; // aligned for the headers
    bool found = false;
    while(true)
    {
        const ssize_t n = recv(link.fd, buffer, sizeof(buffer), 0);
        if(n < 0)
        {
            return SocketTable::Unavailable;
        }
        unsigned int left = static_cast<unsigned int>(n);
        for(const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left))
        {
            if(h->nlmsg_type == NLMSG_DONE)
            {
                return found ? SocketTable::Found : SocketTable::NotFound;
            }
            if(h->nlmsg_type == NLMSG_ERROR)
            {
                const bool absent = h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) &&
                                    static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error == -ENOENT;
                return absent ? SocketTable::NotFound : SocketTable::Unavailable;
            }
            if(h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
            {
                found = true;
                if(!each(fromDiag(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h)))))
                {
                    return SocketTable::Found; // one answer only: no NLMSG_DONE follows
                }
            }
        }
    }
}

class DiagnosticsTable : public SocketTable
{
public:
    Result find(const TcpEnds& ends, TcpSocket& socket) override
    {
        struct
        {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } query;
        std::memset(&query, 0, sizeof(query));
        query.header.nlmsg_len = sizeof(query);
        query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        query.header.nlmsg_flags = NLM_F_REQUEST;
        query.request.sdiag_family = AF_INET;
        query.request.sdiag_protocol = IPPROTO_TCP;
        query.request.idiag_states = ~0U;
        query.request.id.idiag_src[0] = ends.localAddress;
        query.request.id.idiag_sport = htons(static_cast<uint16_t>(ends.localPort));
        query.request.id.idiag_dst[0] = ends.remoteAddress;
        query.request.id.idiag_dport = htons(static_cast<uint16_t>(ends.remotePort));
        query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
        query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
        return ask(&query, sizeof(query), [&](const TcpSocket& s) {
            socket = s;
            return false;
        });
    }
};

class TextTable : public SocketTable
{
public:
    Result find(const TcpEnds& ends, TcpSocket& socket) override
    {
        bool found = false;
        const bool read = scan([&](const TcpSocket& s) {
            found = s.ends.localAddress == ends.localAddress && s.ends.localPort == ends.localPort &&
                    s.ends.remoteAddress == ends.remoteAddress && s.ends.remotePort == ends.remotePort;
            if(found)
            {
                socket = s;
            }
            return !found;
        });
        return !read ? Unavailable : found ? Found : NotFound;
    }

    void findAll(const std::vector<TcpEnds>& ends, std::vector<TcpSocket>& found,
                 std::vector<Result>& results) override
    {
        std::map<std::pair<std::pair<uint32_t, int>, std::pair<uint32_t, int>>, size_t> wanted;
        for(size_t i = 0; i < ends.size(); ++i)
        {
            wanted[key(ends[i])] = i;
        }
        found.assign(ends.size(), TcpSocket());
        results.assign(ends.size(), NotFound);
        const bool read = scan([&](const TcpSocket& s) {
            auto p = wanted.find(key(s.ends));
            if(p != wanted.end())
            {
                found[p->second] = s;
                results[p->second] = Found;
            }
            return true;
        });
        if(!read)
        {
            results.assign(ends.size(), Unavailable);
        }
    }

private:
    static std::pair<std::pair<uint32_t, int>, std::pair<uint32_t, int>> key(const TcpEnds& e)
    {
        return std::make_pair(std::make_pair(e.localAddress, e.localPort), std::make_pair(e.remoteAddress, e.remotePort));
    }

    template<class Each>
    static bool scan(Each each)
    {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        if(!std::getline(table, line)) // the heading
        {
            return false;
        }
        while(std::getline(table, line))
        {
            unsigned int la, lp, ra, rp, state;
            unsigned long inode;
            if(std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %X %*X:%*X %*X:%*X %*X %*u %*u %lu", &la, &lp, &ra,
                           &rp, &state, &inode) == 6)
            {
                const TcpSocket s = {{la, static_cast<int>(lp), ra, static_cast<int>(rp)}, static_cast<int>(state),
                                     inode};
                if(!each(s))
                {
                    break;
                }
            }
        }
        return true;
    }
};

DiagnosticsTable diagnostics;
TextTable text;
FallbackTable kernel(diagnostics, text);
std::atomic<SocketTable*> replacement(nullptr);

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

bool
sameEnds(const TcpEnds& a, const TcpEnds& b)
{
    return a.localAddress == b.localAddress && a.localPort == b.localPort && a.remoteAddress == b.remoteAddress &&
           a.remotePort == b.remotePort;
}

}

SocketTable&
textTable()
{
    return text;
}

SocketTable::Result
FallbackTable::find(const TcpEnds& ends, TcpSocket& socket)
{
    const Result r = _first.find(ends, socket);
    return r == Unavailable ? _fallback.find(ends, socket) : r;
}

void
FallbackTable::findAll(const std::vector<TcpEnds>& ends, std::vector<TcpSocket>& found, std::vector<Result>& results)
{
    _first.findAll(ends, found, results);
    if(!results.empty() && results[0] == Unavailable)
    {
        _fallback.findAll(ends, found, results);
    }
}

void
SocketTable::findAll(const std::vector<TcpEnds>& ends, std::vector<TcpSocket>& found, std::vector<Result>& results)
{
    found.assign(ends.size(), TcpSocket());
    results.assign(ends.size(), NotFound);
    for(size_t i = 0; i < ends.size(); ++i)
    {
        results[i] = find(ends[i], found[i]);
    }
}

SocketTable&
kernelSockets()
{
    SocketTable* table = replacement.load();
    return table ? *table : kernel;
}

void
useSocketTable(SocketTable* table)
{
    replacement.store(table);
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
ownConnection(const TcpEnds& ends, SocketTable::Result oursFound, const TcpSocket& ours,
              SocketTable::Result peerFound, const TcpSocket& peer, const std::function<bool(unsigned long)>& held)
{
    // Only an established socket is one end of this very connection: a
    // socket connecting, closing or listening on the same address pair is another.
    const TcpEnds reversed = {ends.remoteAddress, ends.remotePort, ends.localAddress, ends.localPort};
    return oursFound == SocketTable::Found && ours.state == TcpEstablished && sameEnds(ours.ends, ends) &&
           peerFound == SocketTable::Found && peer.state == TcpEstablished && sameEnds(peer.ends, reversed) &&
           held(peer.inode);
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

bool
tcpEnds(const std::string& localAddress, int localPort, const std::string& remoteAddress, int remotePort,
        TcpEnds& ends)
{
    ends.localPort = localPort;
    ends.remotePort = remotePort;
    return rawAddress(localAddress, ends.localAddress) && rawAddress(remoteAddress, ends.remoteAddress);
}

bool
peerIsOwn(const TcpEnds& ends, const OwnSockets& own, const ReportedConnections& reports,
          std::chrono::milliseconds wait, SocketTable& table)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    const TcpEnds peerEnds = {ends.remoteAddress, ends.remotePort, ends.localAddress, ends.localPort};
    TcpSocket ours, peer;
    const SocketTable::Result oursFound = table.find(ends, ours);
    const SocketTable::Result peerFound = oursFound == SocketTable::Found ? table.find(peerEnds, peer)
                                                                          : SocketTable::NotFound;
    // Another process's socket is refused at once; only one of ours waits.
    return ownConnection(ends, oursFound, ours, peerFound, peer,
                         [&own](unsigned long inode) { return own.holds(inode); }) &&
           reports.waitReported(ends, until);
}

}
