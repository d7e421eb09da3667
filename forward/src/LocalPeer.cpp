/*
 * Tells whether a TCP peer is a socket of this process in two steps: the address pair is resolved
 * to the inode of the peer's socket, then the process's own descriptors are searched for that
 * inode. A netlink query supplies the inode, and the kernel's text table is read only when that
 * query gives no definite answer. Addresses stay raw network-order integers throughout, so both
 * sources take them unchanged; ports are in host order except inside the query.
 */
#include <LocalPeer.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <arpa/inet.h>
#include <dirent.h>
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

// An IPv4 address as its four bytes in network order, read as one native
// integer: what inet_pton stores, sock_diag takes and /proc/net/tcp prints.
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

enum Lookup
{
    Found,
    NotFound,
    Unavailable
};

// Asks the kernel for the one TCP socket with this address pair. Exact, and
// its cost does not grow with the machine's sockets as the text table's does.
Lookup
diagInode(uint32_t localAddress, int localPort, uint32_t remoteAddress, int remotePort, unsigned long& inode)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if(fd < 0)
    {
        return Unavailable;
    }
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
    query.request.id.idiag_src[0] = localAddress;
    query.request.id.idiag_sport = htons(static_cast<uint16_t>(localPort));
    query.request.id.idiag_dst[0] = remoteAddress;
    query.request.id.idiag_dport = htons(static_cast<uint16_t>(remotePort));
    // These values make the kernel match on addresses and ports alone; a zero cookie would be
    // compared with the socket's own and rejected.
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    Lookup result = Unavailable;
    long reply[1024]; // aligned for the headers
    ssize_t n = -1;
    if(send(fd, &query, sizeof(query), 0) == static_cast<ssize_t>(sizeof(query)))
    {
        n = recv(fd, reply, sizeof(reply), 0);
    }
    close(fd);
    const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(reply);
    // n is still -1 if the send failed, so this covers a failed send, a failed receive and a reply
    // too short to hold a header.
    if(n < 0 || !NLMSG_OK(header, static_cast<unsigned int>(n)))
    {
        return Unavailable;
    }
    if(header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
    {
        inode = static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_inode;
        // A socket with no file behind it, as in TIME_WAIT, reports inode 0. No process can hold
        // it, so this is a definite no and the table is not consulted.
        result = inode != 0 ? Found : NotFound;
    }
    else if(header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) &&
            static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error == -ENOENT)
    {
        // ENOENT is the kernel's firm answer that no such socket exists; other errors leave the
        // result Unavailable, which leads to the table.
        result = NotFound;
    }
    return result;
}

// The same from the text table, for kernels without socket diagnostics.
unsigned long
tableInode(uint32_t localAddress, int localPort, uint32_t remoteAddress, int remotePort)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while(std::getline(table, line))
    {
        unsigned int la, lp, ra, rp;
        unsigned long inode;
        if(std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %*X %*X:%*X %*X:%*X %*X %*u %*u %lu",
                       &la, &lp, &ra, &rp, &inode) == 5 &&
           la == localAddress && static_cast<int>(lp) == localPort && ra == remoteAddress &&
           static_cast<int>(rp) == remotePort)
        {
            return inode;
        }
    }
    return 0;
}

bool
holdsSocket(unsigned long inode)
{
    DIR* fds = opendir("/proc/self/fd");
    if(!fds)
    {
        return false;
    }
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    bool found = false;
    char target[64];
    while(!found)
    {
        const dirent* entry = readdir(fds);
        if(!entry)
        {
            break;
        }
        const ssize_t n = readlinkat(dirfd(fds), entry->d_name, target, sizeof(target));
        // readlinkat adds no terminator, so the length is compared before the bytes: inode 1234
        // needs exactly the 13 bytes of "socket:[1234]". Entries that are not links return -1 and
        // never match.
        found = n == static_cast<ssize_t>(wanted.size()) && std::memcmp(target, wanted.data(), n) == 0;
    }
    closedir(fds);
    return found;
}

}

bool
peerIsThisProcess(const std::string& peerAddress, int peerPort, const std::string& localAddress, int localPort)
{
    uint32_t peer, local;
    if(!rawAddress(peerAddress, peer) || !rawAddress(localAddress, local))
    {
        return false;
    }
    // The peer's own socket: bound where our end sees the peer, connected to us.
    unsigned long inode = 0;
    switch(diagInode(peer, peerPort, local, localPort, inode))
    {
    case Found:
        break;
    case NotFound:
        return false;
    case Unavailable:
        inode = tableInode(peer, peerPort, local, localPort);
        break;
    }
    return inode != 0 && holdsSocket(inode);
}

}
