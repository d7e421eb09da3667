#include <Answers.h>
#include <OwnEndpoint.h>
#include <admission/TcpEnds.h>

#include <arpa/inet.h>

namespace IceForward
{

OwnEndpoint::OwnEndpoint(const Ice::EndpointSeq& listening) : _listening(listeningEndpoint(listening))
{
}

std::unique_ptr<Ice::Exception>
OwnEndpoint::refusal(const Ice::ObjectPrxPtr& target, const Ice::ConnectionPtr& connection) const
{
    if(connection ? !leadsHere(connection) : !namesHere(target))
    {
        return nullptr;
    }
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &_listening.address, address, sizeof(address));
    return ownRouterRefusal(target->ice_toString(), address, _listening.port);
}

bool
OwnEndpoint::leadsHere(const Ice::ConnectionPtr& connection) const
{
    TcpEnds ends;
    return tcpEnds(connection->getInfo(), ends) && ends.remoteAddress == _listening.address &&
           ends.remotePort == _listening.port;
}

bool
OwnEndpoint::namesHere(const Ice::ObjectPrxPtr& target) const
{
    // A collocated call reaches the adapter whose endpoint the proxy names.
    for(const Ice::EndpointPtr& endpoint : target->ice_getEndpoints())
    {
        Ipv4Endpoint named;
        if(ipv4Endpoint(endpoint->getInfo(), named) && named == _listening)
        {
            return true;
        }
    }
    return false;
}

}
