// Whatever names the router's own port as a target's address, the worker
// sends nothing there: the request would come back to the worker, which
// would send it there again, without end.

#include <RecordingServer.h>
#include <Routed.h>
#include <Threads.h>

#include <mapping/Mapping.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace
{

int
routerPort(const RoutedClient& client)
{
    return Ice::TCPEndpointInfoPtr::dynamicCast(client.clientProxy()->ice_getEndpoints().at(0)->getInfo())->port;
}

// A locator that answers every adapter id and identity with one proxy, as
// one at the configured locator's port would (any local user can take a
// fixed port while the registry is down).
class LocatorI : public Ice::Locator, public IceUtil::Mutex
{
public:
    void answer(const Ice::ObjectPrx& answer)
    {
        Lock lock(*this);
        _answer = answer;
    }

    void findObjectById_async(const Ice::AMD_Locator_findObjectByIdPtr& cb, const Ice::Identity&,
                              const Ice::Current&) const override
    {
        cb->ice_response(answer());
    }
    void findAdapterById_async(const Ice::AMD_Locator_findAdapterByIdPtr& cb, const std::string&,
                               const Ice::Current&) const override
    {
        cb->ice_response(answer());
    }
    Ice::LocatorRegistryPrx getRegistry(const Ice::Current&) const override { return 0; }

private:
    Ice::ObjectPrx answer() const
    {
        Lock lock(*this);
        return _answer;
    }

    Ice::ObjectPrx _answer;
};

// The locator's own communicator and adapter, on 127.0.0.1.
class LocatorServer
{
public:
    LocatorServer() : _communicator(Ice::initialize()), _locator(new LocatorI)
    {
        _adapter = _communicator->createObjectAdapterWithEndpoints("Locator", "tcp -h 127.0.0.1");
        _proxy = _adapter->add(_locator, Ice::stringToIdentity("locator"));
        _adapter->activate();
    }
    ~LocatorServer() { _communicator->destroy(); }

    std::string proxy() const { return _communicator->proxyToString(_proxy); }
    void answer(const std::string& proxy) { _locator->answer(_communicator->stringToProxy(proxy)); }

private:
    const Ice::CommunicatorPtr _communicator;
    const IceUtil::Handle<LocatorI> _locator;
    Ice::ObjectAdapterPtr _adapter;
    Ice::ObjectPrx _proxy;
};

Ice::PropertyDict
locatedBy(const LocatorServer& locator)
{
    Ice::PropertyDict properties;
    properties["Ice.Default.Locator"] = locator.proxy();
    return properties;
}

enum Way
{
    Located,        // a locator's answer names the router's port
    Endpoint,       // the proxy's own endpoint is the router's, as the adapter names it
    LocalhostAlias, // the same port under another name of the host
    MappedEndpoint, // the same address as an IPv4-mapped IPv6 one
    MappedLocated,  // a locator's answer names it so
};

struct WayCase
{
    const char* name;
    Way way;
};

const WayCase ways[] = {
    {"LocatorAnswer", Located},
    {"Endpoint", Endpoint},
    {"LocalhostEndpoint", LocalhostAlias},
    {"V4MappedEndpoint", MappedEndpoint},
    {"V4MappedLocatorAnswer", MappedLocated},
};

class OwnRouter : public ::testing::TestWithParam<WayCase>
{
protected:
    // The target that points at the router, routed like every proxy.
    Ice::ObjectPrx target()
    {
        const std::string port = std::to_string(routerPort(*client));
        switch(GetParam().way)
        {
        case Located:
            locator.answer("anything:tcp -h 127.0.0.1 -p " + port);
            return client->proxy("looped@HelloAdapter");
        case Endpoint:
            return client->proxy("looped:tcp -h 127.0.0.1 -p " + port);
        case LocalhostAlias:
            return client->proxy("looped:tcp -h localhost -p " + port);
        case MappedEndpoint:
            return client->proxy("looped:tcp -h \"::ffff:127.0.0.1\" -p " + port);
        case MappedLocated:
            locator.answer("anything:tcp -h \"::ffff:127.0.0.1\" -p " + port);
            return client->proxy("looped@HelloAdapter");
        }
        return 0;
    }

    LocatorServer locator; // the configured one, answering nothing until told
    std::unique_ptr<RoutedClient> client{new RoutedClient(locatedBy(locator))};
};

void
expectOwnRouterFailure(const Ice::ObjectPrx& target)
{
    bounded("a call whose target is the router itself", [&] {
        try
        {
            target->ice_ping();
            ADD_FAILURE() << "answered";
        }
        catch(const Ice::UnknownLocalException& ex)
        {
            EXPECT_NE(std::string::npos, ex.unknown.find("is this client's own router")) << ex.unknown;
        }
    }, 5s);
}

}

TEST_P(OwnRouter, ACallToItFailsAtOnceOnceAndNothingLoops)
{
    const Ice::ObjectPrx looped = target();
    expectOwnRouterFailure(looped);
    const size_t threads = tasks().size();
    [[maybe_unused]] const long memory = residentKb(); // unread where sanitizers change what memory holds

    for(int i = 0; i < 20; ++i)
    {
        expectOwnRouterFailure(looped);
    }
    // The worker never sent a request there: each call failed before it went.
    EXPECT_TRUE(client->log->find("ice_ping", false).empty()) << client->log->find("ice_ping", false).size();
    EXPECT_EQ(21u, client->log->find("ice_ping", true).size());
    EXPECT_EQ(threads, tasks().size());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(residentKb() - memory, 4 * 1024);
#endif

    // The router's other targets are served as before.
    RecordingServer server;
    client->proxy(server.proxy())->ice_ping();
    EXPECT_EQ(1u, server.count());
    bounded("the router's teardown after calls to itself", [&] { client.reset(); }, 3s);
}

INSTANTIATE_TEST_SUITE_P(Ways, OwnRouter, ::testing::ValuesIn(ways),
                         [](const ::testing::TestParamInfo<WayCase>& info) { return info.param.name; });

// The program's own loopback connection is kept however long it is quiet:
// the adapter's heartbeats keep the calling side from its idle close, after
// which the next click would wait for a new connection.
TEST(OwnLoopbackConnection, IsNotClosedForBeingIdle)
{
    Ice::PropertyDict properties;
    properties["Ice.ACM.Client.Timeout"] = "2"; // Ice's idle close after 2 s instead of a minute
    properties["forward.ACM.Timeout"] = "1";
    RecordingServer server;
    RoutedClient client(properties);
    Ice::ObjectPrx hello = client.proxy(server.proxy());
    hello->ice_ping();
    const Ice::ConnectionPtr loopback = hello->ice_getCachedConnection();
    ASSERT_TRUE(loopback);
    std::atomic<bool> closed(false);
    IceForward::onClose(loopback, [&closed](const Ice::ConnectionPtr&) { closed = true; });

    // Twice the idle time-out, and more.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while(!closed && std::chrono::steady_clock::now() < until)
    {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(closed) << "closed for being idle";
    hello->ice_ping();
    EXPECT_EQ(loopback, hello->ice_getCachedConnection());
}
