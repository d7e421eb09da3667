#include <LocalPeer.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

namespace
{

// /proc/net/tcp prints an IPv4 address as its four bytes in network order
// read as one native integer, which is what inet_pton stores.
bool
procAddress(const std::string& address, uint32_t& value)
{
    in_addr a;
    if(inet_pton(AF_INET, address.c_str(), &a) != 1)
    {
        return false;
    }
    value = a.s_addr;
    return true;
}

// The inode of the IPv4 socket bound to local and connected to remote, or 0.
unsigned long
socketInode(uint32_t localAddress, int localPort, uint32_t remoteAddress, int remotePort)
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
    if(!procAddress(peerAddress, peer) || !procAddress(localAddress, local))
    {
        return false;
    }
    // The peer's own socket: bound where our end sees the peer, connected to us.
    const unsigned long inode = socketInode(peer, peerPort, local, localPort);
    return inode != 0 && holdsSocket(inode);
}
