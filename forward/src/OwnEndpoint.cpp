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

void
OwnEndpoint::refuseLoop(const Ice::ObjectPrxPtr& target) const
{
    thread_local Ice::ConnectionPtr lastPassed;
    Ice::ConnectionPtr connection = target->ice_getCachedConnection();
    if(connection && connection == lastPassed)
    {
        return;
    }
    if(!connection)
    {
        // The connection the request would take: found, located or
        // connected now. None for a collocated target.
        connection = target->ice_getConnection();
    }
    if(connection ? leadsHere(connection) : namesHere(target))
    {
        char address[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &_address, address, sizeof(address));
        throw Ice::UnknownLocalException(__FILE__, __LINE__,
                                         "request not forwarded: its target `" + target->ice_toString() +
                                             "' is this client's own router (the adapter \"forward\" at " +
                                             address + ":" + std::to_string(_port) + ")");
    }
    if(connection)
    {
        lastPassed = connection;
    }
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
