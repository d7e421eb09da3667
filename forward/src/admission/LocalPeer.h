#ifndef LOCAL_PEER_H
#define LOCAL_PEER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace IceForward
{

// Both ends of a TCP connection as one of its sockets sees them. Addresses
// are IPv4, their four bytes in network order read as one native integer
// (what inet_pton stores); ports in host order.
struct TcpEnds
{
    uint32_t localAddress;
    int localPort;
    uint32_t remoteAddress;
    int remotePort;
};

// The kernel's numbers for the TCP states the rule tells apart.
enum TcpState
{
    TcpEstablished = 1,
    TcpSynSent = 2,
    TcpTimeWait = 6,
    TcpListen = 10
};

struct TcpSocket
{
    TcpEnds ends;
    int state;
    unsigned long inode; // 0: no descriptor refers to it (not yet accepted, TIME_WAIT)
};

// How the kernel is asked about its TCP sockets. The router asks
// kernelSockets(); tests put another table in its place.
class SocketTable
{
public:
    enum Result
    {
        Found,
        NotFound,
        Unavailable // the table can't be read: nothing can be established
    };

    virtual ~SocketTable() = default;

    // The socket bound where ends.local says and connected where ends.remote
    // says. The kernel may answer with a listener or a socket in any state.
    virtual Result find(const TcpEnds&, TcpSocket&) = 0;
    // find() for each of ends, into found and results: one pass where the
    // table is read as a whole.
    virtual void findAll(const std::vector<TcpEnds>& ends, std::vector<TcpSocket>& found,
                         std::vector<Result>& results);
};

// The text table /proc/net/tcp, for kernels without socket diagnostics.
SocketTable& textTable();

// Asks first, and fallback where first is unavailable.
class FallbackTable : public SocketTable
{
public:
    FallbackTable(SocketTable& first, SocketTable& fallback) : _first(first), _fallback(fallback) {}

    Result find(const TcpEnds&, TcpSocket&) override;
    void findAll(const std::vector<TcpEnds>&, std::vector<TcpSocket>&, std::vector<Result>&) override;

private:
    SocketTable& _first;
    SocketTable& _fallback;
};

// Socket diagnostics, else the text table.
SocketTable& kernelSockets();
// Makes kernelSockets() answer with table (null: the kernel again). Only
// for tests, while no router runs.
void useSocketTable(SocketTable* table);

// The sockets this process holds through its descriptors, less those it
// held when this was made: those it inherited or had before, which another
// process may share.
class OwnSockets
{
public:
    OwnSockets();

    bool holds(unsigned long inode) const;
    // Those held now, by inode, with the descriptor of each: one look for many.
    std::map<unsigned long, int> heldNow() const;

private:
    std::set<unsigned long> _before;
};

// While it lives, this thread looks at descriptors that Ice's threads open
// and close without a lock between them. The kernel orders those calls,
// and each look checks the socket's inode before and after, so a
// descriptor closed and reused meanwhile is never taken for the socket it
// was. ThreadSanitizer, which takes any such use for a race, is told not
// to watch this thread's accesses meanwhile.
class DescriptorLook
{
public:
    DescriptorLook();
    ~DescriptorLook();
    DescriptorLook(const DescriptorLook&) = delete;
    DescriptorLook& operator=(const DescriptorLook&) = delete;
};

// The inode of the socket a descriptor refers to, 0 if it is none.
unsigned long socketInode(int fd);
// The ends of the TCP socket at fd, if fd still refers to the socket with
// this inode and it is connected (no listener).
bool connectedEnds(int fd, unsigned long inode, TcpEnds& ends);
// A new descriptor (close-on-exec) for the socket with this inode that this
// process holds, -1 if it holds none; fd: where it was seen last, if known.
int duplicateSocket(unsigned long inode, int fd = -1);

// Both ends of a connection named as text, as Ice's connection info names
// them; false unless both addresses are IPv4.
bool tcpEnds(const std::string& localAddress, int localPort, const std::string& remoteAddress, int remotePort,
             TcpEnds& ends);

// The first half of the rule, what the kernel says: both ends established,
// each at the other's address pair, and the peer's socket one that held says
// this process holds. The second half is the report of that socket
// (ReportedConnections): a socket this process merely holds may have been
// handed to it by another.
bool ownConnection(const TcpEnds& ends, SocketTable::Result oursFound, const TcpSocket& ours,
                   SocketTable::Result peerFound, const TcpSocket& peer,
                   const std::function<bool(unsigned long)>& held);

class ReportedConnections;

// Whether the connection whose accepting end is named by ends (local: the
// listener's address and port) is one this communicator's middleware opened:
// both ends found by the exact address pair, established, the peer's one of
// own's, and that connection reported open by the middleware, waiting for
// the report up to wait. False whenever it can't be established.
bool peerIsOwn(const TcpEnds& ends, const OwnSockets& own, const ReportedConnections& reports,
               std::chrono::milliseconds wait, SocketTable& table = kernelSockets());

}

#endif
