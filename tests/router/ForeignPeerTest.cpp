// The loopback router against another process of the machine: it serves only
// connections whose other end this process holds.

#include <Certificates.h>
#include <Child.h>
#include <RecordingServer.h>
#include <Routed.h>

#include <gtest/gtest.h>

#include <map>
#include <IceForward/Forwarding.h>

using namespace std::chrono_literals;

namespace
{

// Every attempt of the intruder, by name, with its outcome.
std::map<std::string, std::string>
intrude(const RoutedClient& client, const std::string& registered, const std::string& ownTarget)
{
    Child intruder({ROUTER_INTRUDER_PATH, client.communicator->proxyToString(client.clientProxy()),
                    client.communicator->proxyToString(client.routerProxy()), registered, ownTarget});
    std::map<std::string, std::string> outcomes;
    std::string line;
    while(intruder.readLine(line, 60s))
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
