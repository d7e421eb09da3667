#include <admission/TcpEnds.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace IceForward
{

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
tcpEnds(const Ice::ConnectionInfoPtr& info, TcpEnds& ends)
{
    for(Ice::ConnectionInfoPtr i = info; i; i = i->underlying)
    {
        Ice::TCPConnectionInfoPtr tcp = ICE_DYNAMIC_CAST(Ice::TCPConnectionInfo, i);
        if(tcp)
        {
            return tcpEnds(tcp->localAddress, tcp->localPort, tcp->remoteAddress, tcp->remotePort, ends);
        }
    }
    return false;
}

}
