// Another process of the machine that tries every way into a client's
// loopback router, or holds it up. Run as root, it becomes another user first.
//
//   attempts FORWARDER-PROXY ROUTER-PROXY REGISTERED-IDENTITY OWN-TARGET-PROXY
//     with a communicator of its own, one line per attempt on stdout:
//     "<attempt>: answered", "<attempt>: refused <exception>" or "<attempt>: no answer";
//   hold PORT COUNT SECONDS
//     keeps COUNT idle connections open, opening a new one for each that is
//     closed; "held" once the first COUNT are open; at the end "opened: N"
//     and "left open: N" (of the last COUNT, 10 s after it stopped opening);
//   padding PORT COUNT SECONDS
//     the same, each connection sending compressed padding (small messages
//     that decompress to 1 MB) and then a message too big, held a byte short;
//   inherited FD PORT IDENTITY
//     connects the socket FD it inherited and sends sayHello(0) to IDENTITY
//     on it: "inherited: answered" or "inherited: refused closed";
//   smuggled FD PORT IDENTITY COUNT
//     COUNT times: sends a new socket over the Unix socket FD it inherited
//     (SCM_RIGHTS), waits for a byte back (the other end holds it), then
//     connects it and sends sayHello(0): "attempt N: answered" or
//     "attempt N: refused closed";
//   churn PORT THREADS SECONDS
//     THREADS threads connecting and resetting at once, for SECONDS; at the
//     end "connections: N";
//   padding-churn PORT THREADS SECONDS
//     the same, each connection sending compressed padding (small messages
//     that unpack to 250 KB) before it closes;
//   acknowledged PORT MESSAGES
//     one connection that sends MESSAGES of that compressed padding at once
//     and as far as it goes, until cut: "acknowledged: N", the most of it
//     the router's kernel had acknowledged while it was open;
//   reset PORT COUNT
//     COUNT connections one after the other, each sending nothing: how long
//     each stayed open, in us, one line each in ascending order.

#include <Ice/Ice.h>
#include <Ice/Router.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Attack.h>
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
    const int fd = connectLoopback(port);
    if(fd < 0)
    {
        return false;
    }
    const char junk[] = "GET / HTTP/1.0\r\n\r\n\xff\xfe\x00\x01 not a request at all";
    // Reset before the bytes could go: cut off as soon as it opened.
    bool closed = send(fd, junk, sizeof(junk), MSG_NOSIGNAL) > 0 || errno == ECONNRESET || errno == EPIPE;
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

// An Ice protocol message: the header, then the body as it is.
std::string
message(unsigned char type, unsigned char compression, const std::string& body, int32_t size = 0)
{
    return iceHeader(type, compression, size != 0 ? size : iceHeaderSize + static_cast<int32_t>(body.size())) + body;
}

std::string
request(const std::string& identity, const std::string& operation, Ice::OperationMode mode,
        const std::vector<Ice::Byte>& params)
{
    Ice::OutputStream out;
    out.write(Ice::Int(1));
    out.write(Ice::stringToIdentity(identity));
    out.write(Ice::StringSeq());
    out.write(operation);
    out.write(static_cast<Ice::Byte>(mode));
    out.write(Ice::Context());
    out.writeBlob(params);
    std::vector<Ice::Byte> body;
    out.finished(body);
    return message(0, 0, std::string(body.begin(), body.end()));
}

// Sends as much of data as the socket takes now.
void
offer(int fd, const std::string& data)
{
    if(send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
    {
        // Full or closed: what matters is whether the router closes it.
    }
}

// Connects fd, sends a request on it and waits for the reply: "answered",
// "refused closed" or "not connected".
std::string
requestOn(int fd, int port, const std::string& identity)
{
    if(connectLoopback(port, fd) < 0)
    {
        return "not connected";
    }
    offer(fd, request(identity, "sayHello", Ice::Idempotent, encapsulated(Ice::Int(0))));
    // The validation, then the reply; nothing after 10 s counts as closed too.
    std::string received;
    while(received.size() < 2 * iceHeaderSize + 4)
    {
        pollfd p = {fd, POLLIN, 0};
        char buffer[256];
        if(poll(&p, 1, 10000) != 1)
        {
            break;
        }
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if(n <= 0)
        {
            break;
        }
        received.append(buffer, n);
    }
    return received.size() >= 2 * iceHeaderSize + 4 && received[iceHeaderSize + 8] == 2 ? "answered"
                                                                                         : "refused closed";
}

// Sends a request on a socket it inherited and waits for the reply.
int
inherited(int fd, int port, const std::string& identity)
{
    const std::string outcome = requestOn(fd, port, identity);
    std::cout << "inherited: " << outcome << std::endl;
    return outcome == "not connected" ? 1 : 0;
}

// Each attempt puts a new socket into the client's process, as the session
// bus delivers a descriptor (SCM_RIGHTS over the Unix socket channel),
// waits until the client has it, then connects it and sends a request.
int
smuggled(int channel, int port, const std::string& identity, int count)
{
    for(int i = 0; i < count; ++i)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        char held;
        if(fd < 0 || !sendDescriptor(channel, fd) || recv(channel, &held, 1, 0) != 1)
        {
            std::cerr << "the client took no socket" << std::endl;
            return 1;
        }
        std::cout << "attempt " << i << ": " << requestOn(fd, port, identity) << std::endl;
        close(fd);
    }
    return 0;
}

int
attempts(int argc, char* argv[])
{
    if(argc != 6)
    {
        std::cerr << "usage: " << argv[0]
                  << " attempts FORWARDER-PROXY ROUTER-PROXY REGISTERED-IDENTITY OWN-TARGET-PROXY" << std::endl;
        return 2;
    }
    ++argv;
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

}

// What it inherited from the test's process but the socket it was given: a
// copy of the client's sockets would keep them open after the client closes them.
void
closeInherited(int keep)
{
    for(int fd = 3; fd < 1024; ++fd)
    {
        if(fd != keep)
        {
            close(fd);
        }
    }
}

int
main(int argc, char* argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";
    closeInherited((mode == "inherited" || mode == "smuggled") && argc > 2 ? std::stoi(argv[2]) : -1);
    if(mode == "attempts")
    {
        becomeAnotherUser();
        return attempts(argc, argv);
    }
    if((mode == "hold" || mode == "padding") && argc == 5)
    {
        becomeAnotherUser();
        holdConnections(std::stoi(argv[2]), std::stoi(argv[3]), std::stoi(argv[4]),
                        mode == "padding" ? paddingAndOversized(100) : std::string());
        return 0;
    }
    if(mode == "inherited" && argc == 5)
    {
        // Of the same user: the socket is what it has.
        return inherited(std::stoi(argv[2]), std::stoi(argv[3]), argv[4]);
    }
    if(mode == "smuggled" && argc == 6)
    {
        // Of the same user too: it may hand the client descriptors.
        return smuggled(std::stoi(argv[2]), std::stoi(argv[3]), argv[4], std::stoi(argv[5]));
    }
    if((mode == "churn" || mode == "padding-churn") && argc == 5)
    {
        becomeAnotherUser();
        churnConnections(std::stoi(argv[2]), std::stoi(argv[3]), std::stoi(argv[4]),
                         mode == "padding-churn" ? compressedPadding(28) : std::string());
        return 0;
    }
    if(mode == "acknowledged" && argc == 4)
    {
        becomeAnotherUser();
        acknowledgedUntilCut(std::stoi(argv[2]), compressedPadding(std::stoi(argv[3])));
        return 0;
    }
    if(mode == "reset" && argc == 4)
    {
        becomeAnotherUser();
        timeToReset(std::stoi(argv[2]), std::stoi(argv[3]));
        return 0;
    }
    std::cerr << "usage: " << argv[0] << " attempts ...|hold PORT COUNT SECONDS|padding PORT COUNT SECONDS|"
              << "inherited FD PORT IDENTITY|smuggled FD PORT IDENTITY COUNT|"
              << "churn|padding-churn PORT THREADS SECONDS|acknowledged PORT MESSAGES|reset PORT COUNT" << std::endl;
    return 2;
}
