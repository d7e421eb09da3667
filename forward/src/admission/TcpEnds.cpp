#include <admission/TcpEnds.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace IceForward
{

bool
ipv4Address(const std::string& text, uint32_t& address)
{
    in_addr v4;
    if(inet_pton(AF_INET, text.c_str(), &v4) == 1)
    {
        address = v4.s_addr;
        return true;
    }
    in6_addr v6;
    if(inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6))
    {
        memcpy(&address, &v6.s6_addr[12], sizeof(address));
        return true;
    }
    return false;
}

bool
tcpEnds(const std::string& localAddress, int localPort, const std::string& remoteAddress, int remotePort,
        TcpEnds& ends)
{
    ends.localPort = localPort;
    ends.remotePort = remotePort;
    return ipv4Address(localAddress, ends.localAddress) && ipv4Address(remoteAddress, ends.remoteAddress);
}

bool
tcpEnds(const Ice::ConnectionInfoPtr& info, TcpEnds& ends)
{
    for(Ice::ConnectionInfoPtr i = info; i; i = i->underlying)
    {
        // Only looked at while i holds it.
        const Ice::TCPConnectionInfo* tcp = dynamic_cast<const Ice::TCPConnectionInfo*>(i.get());
        if(tcp)
        {
            return tcpEnds(tcp->localAddress, tcp->localPort, tcp->remoteAddress, tcp->remotePort, ends);
        }
    }
    return false;
}

}
