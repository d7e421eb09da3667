// Another process of the machine, with a communicator of its own, that tries
// every way into a client's loopback router. One line per attempt on stdout:
// "<attempt>: answered", "<attempt>: refused <exception>" or "<attempt>: no answer".

#include <Ice/Ice.h>
#include <Ice/Router.h>

#include <functional>
#include <iostream>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Encapsulated.h>
#include <Net.h>
#include <IceForward/Forwarding.h>

namespace
{

void
attempt(const char* name, const std::function<void()>& f)
{
    std::cout << name << ": ";
    try
    {
        f();
        std::cout << "answered";
    }
    catch(const Ice::InvocationTimeoutException&)
    {
        std::cout << "no answer";
    }
    catch(const Ice::Exception& ex)
    {
        std::cout << "refused " << ex.ice_id();
    }
    std::cout << std::endl;
}

void
invoke(const Ice::ObjectPrx& target, const std::string& operation, Ice::OperationMode mode,
       const std::vector<Ice::Byte>& in, const Ice::Context& ctx = Ice::Context())
{
    std::vector<Ice::Byte> out;
    target->ice_invoke(operation, mode, in, out, ctx);
}

// Bytes that are no Ice protocol at all; true if the router then closes the socket.
bool
garbageIsCutOff(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopbackAddress(port);
    if(fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        return false;
    }
    const char junk[] = "GET / HTTP/1.0\r\n\r\n\xff\xfe\x00\x01 not a request at all";
    bool closed = send(fd, junk, sizeof(junk), MSG_NOSIGNAL) > 0;
    while(closed)
    {
        pollfd p = {fd, POLLIN, 0};
        char buffer[256];
        if(poll(&p, 1, 10000) != 1)
        {
            closed = false; // still open after 10 s
            break;
        }
        if(recv(fd, buffer, sizeof(buffer), 0) <= 0)
        {
            break;
        }
    }
    close(fd);
    return closed;
}

}

int
main(int argc, char* argv[])
{
    if(argc != 5)
    {
        std::cerr << "usage: " << argv[0] << " FORWARDER-PROXY ROUTER-PROXY REGISTERED-IDENTITY OWN-TARGET-PROXY"
                  << std::endl;
        return 2;
    }
    try
    {
        Ice::InitializationData init;
        init.properties = Ice::createProperties();
        init.properties->setProperty("Ice.Warn.Connections", "0");
        Ice::CommunicatorHolder holder(init);
        const Ice::CommunicatorPtr communicator = holder.communicator();

        const Ice::ObjectPrx forwarder = communicator->stringToProxy(argv[1])->ice_invocationTimeout(10000);
        const Ice::RouterPrx router =
            Ice::RouterPrx::uncheckedCast(communicator->stringToProxy(argv[2])->ice_invocationTimeout(10000));
        const Ice::ObjectPrx registered = forwarder->ice_identity(Ice::stringToIdentity(argv[3]));
        const Ice::ObjectPrx ownTarget = communicator->stringToProxy(argv[4]);
        Ice::Context onewayContext;
        onewayContext[IceForward::forwardContextKey] = IceForward::forwardOnewayValue;

        attempt("sayHello", [&] { invoke(registered, "sayHello", Ice::Idempotent, encapsulated(Ice::Int(0))); });
        attempt("oneway sayHello", [&] {
            invoke(registered, "sayHello", Ice::Idempotent, encapsulated(Ice::Int(0)), onewayContext);
        });
        attempt("shutdown", [&] { invoke(registered, "shutdown", Ice::Normal, std::vector<Ice::Byte>()); });
        attempt("getClientProxy", [&] {
            IceUtil::Optional<bool> hasRoutingTable;
            router->getClientProxy(hasRoutingTable);
        });
        attempt("addProxies", [&] { router->addProxies(Ice::ObjectProxySeq(1, ownTarget)); });
        attempt("own target", [&] {
            invoke(forwarder->ice_identity(ownTarget->ice_getIdentity()), "sayHello", Ice::Idempotent,
                   encapsulated(Ice::Int(0)));
        });
        attempt("ping", [&] { forwarder->ice_identity(Ice::stringToIdentity("nobody"))->ice_ping(); });

        const Ice::TCPEndpointInfoPtr endpoint =
            Ice::TCPEndpointInfoPtr::dynamicCast(forwarder->ice_getEndpoints().at(0)->getInfo());
        std::cout << "garbage: " << (garbageIsCutOff(endpoint->port) ? "refused closed" : "answered") << std::endl;
    }
    catch(const Ice::Exception& ex)
    {
        std::cerr << argv[0] << ": " << ex << std::endl;
        return 1;
    }
    return 0;
}
