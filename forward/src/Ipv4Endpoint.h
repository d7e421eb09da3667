#ifndef IPV4_ENDPOINT_H
#define IPV4_ENDPOINT_H

#include <Ice/Ice.h>

#include <cstdint>

namespace IceForward
{

// A TCP endpoint on an IPv4 address: its four bytes in network order read as
// one native integer (what inet_pton stores, as TcpEnds has them), the port
// in host order.
struct Ipv4Endpoint
{
    uint32_t address = 0;
    int port = 0;
};

inline bool
operator==(const Ipv4Endpoint& a, const Ipv4Endpoint& b)
{
    return a.address == b.address && a.port == b.port;
}

// The IPv4 TCP endpoint info names (the transport's under TLS); false if it
// names none.
bool ipv4Endpoint(const Ice::EndpointInfoPtr&, Ipv4Endpoint&);

// The first IPv4 TCP endpoint among an adapter's, where it listens; all zero
// if it has none.
Ipv4Endpoint listeningEndpoint(const Ice::EndpointSeq&);

}

#endif
