#ifndef SOCKET_TABLE_H
#define SOCKET_TABLE_H

// The kernel's tables of TCP sockets: socket diagnostics over netlink, exact
// and at a cost that does not grow with the machine's sockets, else the text
// table /proc/net/tcp.

#include <admission/TcpEnds.h>

#include <vector>

namespace IceForward
{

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
    unsigned int uid;    // the user who made it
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
    // findAll() where it costs about the same however many sockets the
    // machine has; all Unavailable where only a read of a whole table can answer.
    virtual void quickFindAll(const std::vector<TcpEnds>& ends, std::vector<TcpSocket>& found,
                              std::vector<Result>& results)
    {
        findAll(ends, found, results);
    }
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
    void quickFindAll(const std::vector<TcpEnds>&, std::vector<TcpSocket>&, std::vector<Result>&) override;

private:
    SocketTable& _first;
    SocketTable& _fallback;
};

// Socket diagnostics, else the text table.
SocketTable& kernelSockets();
// Makes kernelSockets() answer with table (null: the kernel again). Only
// for tests, while no router runs.
void useSocketTable(SocketTable* table);

}

#endif
