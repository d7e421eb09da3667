#include <admission/SocketTable.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace IceForward
{

namespace
{

// An IPv6 socket connected over IPv4 (to ::ffff:127.0.0.1) is found by its
// IPv4 pair too, and answers with its addresses IPv4-mapped: the last four bytes.
uint32_t
ipv4Of(const inet_diag_msg& m, const __be32 (&address)[4])
{
    return m.idiag_family == AF_INET6 ? address[3] : address[0];
}

TcpSocket
fromDiag(const inet_diag_msg& m)
{
    TcpSocket s;
    s.ends.localAddress = ipv4Of(m, m.id.idiag_src);
    s.ends.localPort = ntohs(m.id.idiag_sport);
    s.ends.remoteAddress = ipv4Of(m, m.id.idiag_dst);
    s.ends.remotePort = ntohs(m.id.idiag_dport);
    s.state = m.idiag_state;
    s.inode = m.idiag_inode;
    s.uid = m.idiag_uid;
    return s;
}

// A socket for every question of a thread, opened at its first: the door
// keeper must still ask when the process has no descriptor left to open
// one. Each thread has its own, so that none waits for another's questions
// (a door keeper deciding a flood asks thousands in a row). Each answer is
// told from a late one of an earlier question by its sequence number.
class Netlink
{
public:
    ~Netlink()
    {
        if(_fd >= 0)
        {
            close(_fd);
        }
    }

    // One request, its replies handed to each until the kernel says it is
    // done. Unavailable if the kernel has no socket diagnostics or refuses
    // the request.
    template<class Each>
    SocketTable::Result ask(nlmsghdr& request, Each each)
    {
        if(_fd < 0)
        {
            _fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        }
        request.nlmsg_seq = ++_sequence;
        if(_fd < 0 || send(_fd, &request, request.nlmsg_len, 0) != static_cast<ssize_t>(request.nlmsg_len))
        {
            return SocketTable::Unavailable;
        }
        const SocketTable::Result r = replies(request.nlmsg_seq, each);
        if(r == SocketTable::Unavailable)
        {
            close(_fd); // whatever it still holds would be taken for the next answer
            _fd = -1;
        }
        return r;
    }

private:
    template<class Each>
    SocketTable::Result replies(uint32_t sequence, Each each)
    {
        long buffer[4096]; // aligned for the headers
        bool found = false;
        while(true)
        {
            const ssize_t n = recv(_fd, buffer, sizeof(buffer), 0);
            if(n < 0)
            {
                return SocketTable::Unavailable;
            }
            unsigned int left = static_cast<unsigned int>(n);
            for(const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, left);
                h = NLMSG_NEXT(h, left))
            {
                if(h->nlmsg_seq != sequence)
                {
                    continue;
                }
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

    int _fd = -1;
    uint32_t _sequence = 0;
};

thread_local Netlink netlink;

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
        return netlink.ask(query.header, [&](const TcpSocket& s) {
            socket = s;
            return false;
        });
    }
};

class TextTable : public SocketTable
{
public:
    // Each question reads the whole table.
    void quickFindAll(const std::vector<TcpEnds>& ends, std::vector<TcpSocket>& found,
                      std::vector<Result>& results) override
    {
        found.assign(ends.size(), TcpSocket());
        results.assign(ends.size(), Unavailable);
    }

    Result find(const TcpEnds& ends, TcpSocket& socket) override
    {
        bool found = false;
        const bool read = scan([&](const TcpSocket& s) {
            found = s.ends == ends;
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
        std::map<TcpEnds, size_t> wanted;
        for(size_t i = 0; i < ends.size(); ++i)
        {
            wanted[ends[i]] = i;
        }
        found.assign(ends.size(), TcpSocket());
        results.assign(ends.size(), NotFound);
        const bool read = scan([&](const TcpSocket& s) {
            auto p = wanted.find(s.ends);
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
            unsigned int la, lp, ra, rp, state, uid;
            unsigned long inode;
            if(std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %X %*X:%*X %*X:%*X %*X %u %*u %lu", &la, &lp, &ra,
                           &rp, &state, &uid, &inode) == 7)
            {
                const TcpSocket s = {{la, static_cast<int>(lp), ra, static_cast<int>(rp)}, static_cast<int>(state),
                                     inode, uid};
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

}

SocketTable&
textTable()
{
    return text;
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

}
