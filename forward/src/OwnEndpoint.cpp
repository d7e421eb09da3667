#include <OwnEndpoint.h>
#include <admission/ReportingObserverI.h>

#include <arpa/inet.h>

namespace IceForward
{

namespace
{

bool
tcpAddress(const Ice::EndpointInfoPtr& endpoint, uint32_t& address, int& port)
{
    for(Ice::EndpointInfoPtr i = endpoint; i; i = i->underlying)
    {
        Ice::TCPEndpointInfoPtr tcp = ICE_DYNAMIC_CAST(Ice::TCPEndpointInfo, i);
        if(tcp && ipv4Address(tcp->host, address))
        {
            port = tcp->port;
            return true;
        }
    }
    return false;
}

}

OwnEndpoint::OwnEndpoint(const Ice::EndpointSeq& listening) : _address(0), _port(0)
{
    for(const Ice::EndpointPtr& endpoint : listening)
    {
        if(tcpAddress(endpoint->getInfo(), _address, _port))
        {
            break;
        }
    }
}

std::unique_ptr<Ice::Exception>
OwnEndpoint::refusal(const Ice::ObjectPrxPtr& target, const Ice::ConnectionPtr& connection) const
{
    if(connection ? !leadsHere(connection) : !namesHere(target))
    {
        return nullptr;
    }
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &_address, address, sizeof(address));
    // No source position: the text reaches the program, which has no use for the library's.
    return std::unique_ptr<Ice::Exception>(new Ice::UnknownLocalException(
        nullptr, 0,
        "request not forwarded: its target `" + target->ice_toString() +
            "' is this client's own router (the adapter \"forward\" at " + address + ":" + std::to_string(_port) +
            ")"));
}

bool
OwnEndpoint::leadsHere(const Ice::ConnectionPtr& connection) const
{
    TcpEnds ends;
    return tcpEnds(connection->getInfo(), ends) && ends.remoteAddress == _address && ends.remotePort == _port;
}

bool
OwnEndpoint::namesHere(const Ice::ObjectPrxPtr& target) const
{
    // A collocated call reaches the adapter whose endpoint the proxy names.
    for(const Ice::EndpointPtr& endpoint : target->ice_getEndpoints())
    {
        uint32_t address;
        int port;
        if(tcpAddress(endpoint->getInfo(), address, port) && address == _address && port == _port)
        {
            return true;
        }
    }
    return false;
}

}
