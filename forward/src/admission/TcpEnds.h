#ifndef TCP_ENDS_H
#define TCP_ENDS_H

#include <Ice/Ice.h>

#include <cstdint>
#include <string>
#include <tuple>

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

    // The same connection as the socket at the other end sees it.
    TcpEnds reversed() const { return {remoteAddress, remotePort, localAddress, localPort}; }
};

inline bool
operator==(const TcpEnds& a, const TcpEnds& b)
{
    return std::tie(a.localAddress, a.localPort, a.remoteAddress, a.remotePort) ==
           std::tie(b.localAddress, b.localPort, b.remoteAddress, b.remotePort);
}

inline bool
operator<(const TcpEnds& a, const TcpEnds& b)
{
    return std::tie(a.localAddress, a.localPort, a.remoteAddress, a.remotePort) <
           std::tie(b.localAddress, b.localPort, b.remoteAddress, b.remotePort);
}

// The IPv4 address text names, dotted or as an IPv4-mapped IPv6 address
// (::ffff:127.0.0.1, which a dual-stack socket connects over IPv4).
bool ipv4Address(const std::string& text, uint32_t& address);

// Both ends of a connection named as text, as Ice's connection info names
// them; false unless both addresses are IPv4 (or IPv4-mapped).
bool tcpEnds(const std::string& localAddress, int localPort, const std::string& remoteAddress, int remotePort,
             TcpEnds& ends);
// The ends of the TCP connection info names (of the transport under TLS),
// false if it names none or no IPv4 (or IPv4-mapped) ones.
bool tcpEnds(const Ice::ConnectionInfoPtr&, TcpEnds&);

}

#endif
