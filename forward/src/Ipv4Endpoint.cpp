#include <Ipv4Endpoint.h>
#include <admission/TcpEnds.h>

namespace IceForward
{

bool
ipv4Endpoint(const Ice::EndpointInfoPtr& info, Ipv4Endpoint& endpoint)
{
    for(Ice::EndpointInfoPtr i = info; i; i = i->underlying)
    {
        // Only looked at while i holds it: a plain pointer, spelt alike in both mappings.
        const Ice::TCPEndpointInfo* tcp = dynamic_cast<const Ice::TCPEndpointInfo*>(i.get());
        if(tcp && ipv4Address(tcp->host, endpoint.address))
        {
            endpoint.port = tcp->port;
            return true;
        }
    }
    return false;
}

Ipv4Endpoint
listeningEndpoint(const Ice::EndpointSeq& endpoints)
{
    Ipv4Endpoint found;
    for(const Ice::EndpointPtr& endpoint : endpoints)
    {
        if(ipv4Endpoint(endpoint->getInfo(), found))
        {
            return found;
        }
    }
    return Ipv4Endpoint();
}

}
