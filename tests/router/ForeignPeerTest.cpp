// The loopback router against another process of the machine: it serves only
// connections whose other end this process holds.

#include <Certificates.h>
#include <Child.h>
#include <RecordingServer.h>
#include <Routed.h>

#include <LocalPeer.h>
#include <Net.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <IceForward/Forwarding.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{

// Its lines "name: value" by name; it is given until its end to write them.
std::map<std::string, std::string>
outcomesOf(Child& intruder, std::chrono::seconds bound = 60s)
{
    std::map<std::string, std::string> outcomes;
    std::string line;
    while(intruder.readLine(line, bound))
    {
        const size_t colon = line.find(": ");
        if(colon != std::string::npos)
        {
            outcomes[line.substr(0, colon)] = line.substr(colon + 2);
        }
    }
    EXPECT_TRUE(intruder.wait(10s)) << "the intruder did not end";
    EXPECT_EQ(0, intruder.exitCode()) << intruder.output();
    return outcomes;
}

int
portOf(const RoutedClient& client)
{
    return Ice::TCPEndpointInfoPtr::dynamicCast(client.clientProxy()->ice_getEndpoints().at(0)->getInfo())->port;
}

// An intruder that holds connections: "hold" or "padding", COUNT of them, for SECONDS.
std::unique_ptr<Child>
holding(const RoutedClient& client, const char* how, int count, int seconds)
{
    std::unique_ptr<Child> intruder(new Child({ROUTER_INTRUDER_PATH, how, std::to_string(portOf(client)),
                                               std::to_string(count), std::to_string(seconds)}));
    std::string line;
    EXPECT_TRUE(intruder->readLine(line, 60s) && line == "held") << intruder->output();
    return intruder;
}

// Every attempt of the intruder, by name, with its outcome.
std::map<std::string, std::string>
intrude(const RoutedClient& client, const std::string& registered, const std::string& ownTarget)
{
    Child intruder({ROUTER_INTRUDER_PATH, "attempts", client.communicator->proxyToString(client.clientProxy()),
                    client.communicator->proxyToString(client.routerProxy()), registered, ownTarget});
    return outcomesOf(intruder);
}

void
expectAllRefused(const std::map<std::string, std::string>& outcomes)
{
    const char* const answerable[] = {"sayHello", "shutdown", "getClientProxy", "addProxies", "own target", "ping",
                                      "garbage"};
    for(const char* name : answerable)
    {
        ASSERT_TRUE(outcomes.count(name)) << "no outcome for " << name;
        EXPECT_EQ("refused", outcomes.at(name).substr(0, 7)) << name << ": " << outcomes.at(name);
    }
    EXPECT_TRUE(outcomes.count("oneway sayHello"));
}

}

// The server plain, or on TLS requiring client certificates that only the
// client has: the other process holds none, so only the router could carry
// its requests there.
class ForeignPeerTest : public ::testing::TestWithParam<bool>
{
protected:
    static Ice::PropertyDict serverProperties(const Certificates& certificates)
    {
        Ice::PropertyDict p;
        if(GetParam())
        {
            p = certificates.serverProperties();
            p["Recording.Endpoints"] = "ssl -h 127.0.0.1";
        }
        return p;
    }

    Certificates certificates;
    RecordingServer server{serverProperties(certificates)};
    RoutedClient client{GetParam() ? certificates.clientProperties() : Ice::PropertyDict()};
    // A server of its own for the other process to register, reachable without TLS.
    RecordingServer theirs;
};

TEST_P(ForeignPeerTest, AnotherProcessIsRefusedAndTheClientsOwnCallsGoOn)
{
    Ice::ObjectPrx hello = client.proxy(server.proxy());
    hello->ice_ping(); // "hello" is registered and its connection is open
    server.clear();

    expectAllRefused(intrude(client, "hello", theirs.proxy("theirs")));
    EXPECT_EQ(0u, server.count()) << "a request of the other process reached the server";
    EXPECT_EQ(0u, theirs.count()) << "the other process's own target was reached";

    // Its addProxies registered nothing: the target is unknown to the forwarder.
    // (Asked directly: a routed proxy would register it.)
    Ice::ObjectPrx unknown = client.clientProxy()->ice_identity(Ice::stringToIdentity("theirs"));
    EXPECT_THROW(unknown->ice_collocationOptimized(false)->ice_router(0)->ice_ping(), Ice::ObjectNotExistException);

    Ice::Context onewayContext;
    onewayContext[IceForward::forwardContextKey] = IceForward::forwardOnewayValue;
    hello->ice_ping();
    hello->ice_oneway()->ice_ping(onewayContext);
    EXPECT_TRUE(server.waitFor(2));
}

INSTANTIATE_TEST_SUITE_P(Server, ForeignPeerTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "tls" : "tcp"; });

TEST(ForeignPeer, OwnCallsOverSeveralLoopbackConnectionsAreServed)
{
    RecordingServer server;
    RoutedClient client;
    Ice::ObjectPrx first = client.proxy(server.proxy());
    Ice::ObjectPrx second = first->ice_connectionId("second");
    Ice::ObjectPrx third = first->ice_connectionId("third")->ice_timeout(30000);
    for(int round = 0; round < 2; ++round)
    {
        first->ice_ping();
        second->ice_ping();
        third->ice_ping();
    }
    EXPECT_NE(first->ice_getCachedConnection(), second->ice_getCachedConnection());
    EXPECT_NE(second->ice_getCachedConnection(), third->ice_getCachedConnection());
    EXPECT_EQ(6u, server.count());
}

// The router's door against another process, with the kernel's socket
// diagnostics and, as on kernels without them, with its text table alone.
class Unavailable : public SocketTable
{
public:
    Result find(const TcpEnds&, TcpSocket&) override { return SocketTable::Unavailable; }
};

class TableInUse
{
public:
    explicit TableInUse(bool textOnly) : _fallback(_unavailable, textTable())
    {
        if(textOnly)
        {
            useSocketTable(&_fallback);
        }
    }
    ~TableInUse() { useSocketTable(nullptr); }

private:
    Unavailable _unavailable;
    FallbackTable _fallback;
};

class Door : public ::testing::TestWithParam<bool>
{
protected:
    // Own calls, twoway and oneway, each answered; n of each.
    void ownCallsAnswered(Ice::ObjectPrx& hello, int n)
    {
        Ice::Context onewayContext;
        onewayContext[IceForward::forwardContextKey] = IceForward::forwardOnewayValue;
        const size_t before = server.count();
        for(int i = 0; i < n; ++i)
        {
            hello->ice_ping();
            hello->ice_oneway()->ice_ping(onewayContext);
        }
        EXPECT_TRUE(server.waitFor(before + 2 * n)) << server.count() - before << " of " << 2 * n;
    }

    TableInUse table{GetParam()}; // first: the router finds its table when it is installed
    RecordingServer server;
    std::unique_ptr<RoutedClient> client{new RoutedClient};
    RecordingServer theirs;
};

TEST_P(Door, EveryWayInIsRefused)
{
    Ice::ObjectPrx hello = client->proxy(server.proxy());
    hello->ice_ping();
    server.clear();
    expectAllRefused(intrude(*client, "hello", theirs.proxy("theirs")));
    EXPECT_EQ(0u, server.count());
    ownCallsAnswered(hello, 1);
}

TEST_P(Door, AConnectionThatSendsNothingIsCutOffWhenItOpens)
{
    std::unique_ptr<Child> intruder = holding(*client, "hold", 1, 0);
    EXPECT_EQ("0", outcomesOf(*intruder)["left open"]);
}

TEST_P(Door, AnIdleConnectionHeldThroughTheCloseDoesNotHoldUpTheExit)
{
    Ice::ObjectPrx hello = client->proxy(server.proxy());
    hello->ice_ping();
    std::unique_ptr<Child> intruder = holding(*client, "hold", 1, 60);
    // Normally a few ms; Ice would wait 60 s for the close of a connection kept open.
    bounded("the router's teardown with a foreign connection held", [&] { client.reset(); }, 3s);
}

TEST_P(Door, ManyConnectionsHeldLeaveTheClientsOwnCallsAnswered)
{
    Ice::ObjectPrx hello = client->proxy(server.proxy());
    hello->ice_ping();
    std::unique_ptr<Child> intruder = holding(*client, "hold", 1000, 3);
    ownCallsAnswered(hello, 200);
    const std::map<std::string, std::string> outcomes = outcomesOf(*intruder);
    EXPECT_EQ("0", outcomes.at("left open"));
    EXPECT_LE(1000, std::stol(outcomes.at("opened")));
    ownCallsAnswered(hello, 1);
}

TEST_P(Door, CompressedPaddingAndOversizedMessagesLeaveTheClientsOwnCallsAnswered)
{
    Ice::ObjectPrx hello = client->proxy(server.proxy());
    hello->ice_ping();
    std::unique_ptr<Child> intruder = holding(*client, "padding", 50, 3);
    ownCallsAnswered(hello, 200);
    EXPECT_EQ("0", outcomesOf(*intruder).at("left open"));
    ownCallsAnswered(hello, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, Door, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "text_table" : "socket_diagnostics";
                         });

// A socket the process had before its router, as one inherited from a
// launcher that keeps a copy: the launcher connects it later.
TEST(ForeignPeer, ASocketHeldBeforeTheRouterIsNeverAdmitted)
{
    const int inherited = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_LE(0, inherited);
    RecordingServer server;
    RoutedClient client;
    client.proxy(server.proxy())->ice_ping();
    server.clear();

    Child intruder({ROUTER_INTRUDER_PATH, "inherited", std::to_string(inherited), std::to_string(portOf(client)),
                    "hello"},
                   std::string(), std::map<std::string, std::string>(), std::string(), {inherited});
    close(inherited);
    EXPECT_EQ("refused closed", outcomesOf(intruder).at("inherited"));
    EXPECT_EQ(0u, server.count());
}

namespace
{

// The kernel as the rule sees it: our end of the connection established,
// the peer's end in the state a case gives, with the inode of a socket
// this process holds.
class StateTable : public SocketTable
{
public:
    StateTable(const TcpEnds& ours, int peerState, bool peerFound, unsigned long peerInode) :
        _ours(ours), _peerState(peerState), _peerFound(peerFound), _peerInode(peerInode)
    {
    }

    Result find(const TcpEnds& ends, TcpSocket& socket) override
    {
        if(ends.localPort == _ours.localPort && ends.remotePort == _ours.remotePort)
        {
            socket = {ends, TcpEstablished, 1};
            return Found;
        }
        if(!_peerFound)
        {
            return NotFound;
        }
        socket = {ends, _peerState, _peerInode};
        if(_peerState == TcpListen)
        {
            socket.ends.remoteAddress = 0; // what a listener on the peer's port is connected to
            socket.ends.remotePort = 0;
        }
        return Found;
    }

private:
    const TcpEnds _ours;
    const int _peerState;
    const bool _peerFound;
    const unsigned long _peerInode;
};

struct StateCase
{
    const char* name;
    int state;
    bool found;
    bool admitted;
};

const StateCase stateCases[] = {
    {"established", TcpEstablished, true, true},
    {"syn_sent", TcpSynSent, true, false},
    {"listen", TcpListen, true, false},
    {"time_wait", TcpTimeWait, true, false},
    {"not_found", TcpEstablished, false, false},
};

class PeerState : public ::testing::TestWithParam<StateCase>
{
};

}

TEST_P(PeerState, OnlyAnEstablishedPeerSocketIsAdmitted)
{
    const int before = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const OwnSockets own;
    const int after = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const TcpEnds ends = {htonl(INADDR_LOOPBACK), 4000, htonl(INADDR_LOOPBACK), 50000};

    StateTable held(ends, GetParam().state, GetParam().found, socketInode(after));
    EXPECT_EQ(GetParam().admitted, peerIsOwn(ends, own, held));
    // A socket held before is never one of ours, whatever its state.
    StateTable inherited(ends, GetParam().state, GetParam().found, socketInode(before));
    EXPECT_FALSE(peerIsOwn(ends, own, inherited));
    close(before);
    close(after);
}

INSTANTIATE_TEST_SUITE_P(States, PeerState, ::testing::ValuesIn(stateCases),
                         [](const ::testing::TestParamInfo<StateCase>& info) { return info.param.name; });
