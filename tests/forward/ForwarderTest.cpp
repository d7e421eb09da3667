// Requests through the real router on a client communicator to a recording
// server on 127.0.0.1.

#include <Encapsulated.h>
#include <Net.h>
#include <RecordingServer.h>
#include <Routed.h>
#include <Test.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <thread>
#include <IceForward/Forwarding.h>

using namespace std::chrono_literals;

namespace
{

class ForwarderTest : public ::testing::Test
{
protected:
    RecordingServer server;
    RoutedClient client;
};

struct FwdCase
{
    const char* name;
    bool present;
    const char* value;
    bool oneway;
};

const FwdCase fwdCases[] = {
    {"oneway value", true, IceForward::forwardOnewayValue, true},
    {"O", true, "O", false},
    {"oneway", true, "oneway", false},
    {"empty", true, "", false},
    {"absent", false, "", false},
};

// Waits until a request reached one of the two servers, then a moment more
// for a second one that should not come; false if none came.
bool
waitForOne(const RecordingServer& a, const RecordingServer& b)
{
    const auto deadline = std::chrono::steady_clock::now() + answerTime;
    while(a.count() + b.count() == 0)
    {
        if(std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(10ms);
    return a.count() + b.count() == 1;
}

// The failure a call must end with: the middleware's exception and a part of
// its printed text.
struct Failure
{
    const char* id;
    const char* text;
};

void
expectFailure(const Failure& expected, const std::function<void()>& call)
{
    try
    {
        call();
        ADD_FAILURE() << "it succeeded; expected " << expected.id;
    }
    catch(const Ice::Exception& ex)
    {
        std::ostringstream printed;
        printed << ex;
        EXPECT_EQ(expected.id, ex.ice_id()) << printed.str();
        EXPECT_NE(std::string::npos, printed.str().find(expected.text)) << printed.str();
    }
}

// The forwarding context set as the case says.
Ice::Context
withFwd(const FwdCase& c, Ice::Context ctx = Ice::Context())
{
    if(c.present)
    {
        ctx[IceForward::forwardContextKey] = c.value;
    }
    return ctx;
}

}

// Each forwarding goes to another target than the one before, on another
// server, through the same router.
TEST_F(ForwarderTest, FwdContextChoosesOnewayOrTwowayAndReachesItsTargetUnchanged)
{
    struct Mode
    {
        const char* name;
        Ice::OperationMode mode;
    };
    const Mode modes[] = {{"normal", Ice::Normal}, {"idempotent", Ice::Idempotent}};

    RecordingServer other;
    struct Target
    {
        RecordingServer& at;
        const char* category;
        const char* name;
    };
    const Target targets[] = {{server, "cat", "target"}, {other, "dog", "other"}};
    server.setReply(RecordingServer::Results);
    other.setReply(RecordingServer::Results);

    for(const FwdCase& c : fwdCases)
    {
        for(const Mode& m : modes)
        {
            for(const Target& t : targets)
            {
                SCOPED_TRACE(std::string("context ") + c.name + ", " + m.name + ", to " + t.name);
                server.clear();
                other.clear();
                Ice::ObjectPrx target = client.proxy(t.at.proxy(std::string(t.category) + "/" + t.name));
                const Ice::Context ctx = withFwd(c, context({{"who", "test"}, {"empty", ""}}));
                const std::vector<Ice::Byte> in = encapsulated(Ice::Int(42), std::string("forty\0two", 9));
                std::vector<Ice::Byte> out;
                EXPECT_TRUE(target->ice_invoke("someOperation", m.mode, in, out, ctx));
                // A oneway has no results: the router answers with none.
                EXPECT_EQ(c.oneway ? encapsulated() : RecordingServer::resultsOf("someOperation"), out);

                ASSERT_TRUE(waitForOne(server, other));
                ASSERT_EQ(1u, t.at.count()) << "the request went to the other target";
                Request r = t.at.requests()[0];
                EXPECT_EQ(c.oneway, r.oneway);
                EXPECT_EQ(t.category, r.id.category);
                EXPECT_EQ(t.name, r.id.name);
                EXPECT_EQ("", r.facet);
                EXPECT_EQ("someOperation", r.operation);
                EXPECT_EQ(m.mode, r.mode);
                EXPECT_EQ(ctx, r.ctx);
                EXPECT_EQ(in, r.inParams);
            }
        }
    }
}

TEST_F(ForwarderTest, RequestGoesToItsFacetOrElseToTheDefaultFacet)
{
    // Registered with facet "g": the stored proxy must not keep it.
    Ice::ObjectPrx registered = client.proxy(server.proxy("hello"))->ice_facet("g");
    registered->ice_ping();
    Ice::ObjectPrx plain = registered->ice_facet("");
    plain->ice_ping();
    registered->ice_facet("f")->ice_ping();

    std::vector<Request> rs = server.requests();
    ASSERT_EQ(3u, rs.size());
    EXPECT_EQ("g", rs[0].facet);
    EXPECT_EQ("", rs[1].facet);
    EXPECT_EQ("f", rs[2].facet);
}

TEST_F(ForwarderTest, RegistrationStoresTwowayUnroutedOnTheDefaultFacetAndTheFirstWins)
{
    RecordingServer other;
    Ice::RouterPrx router = client.routerProxy();

    router->addProxies(Ice::ObjectProxySeq());

    // Unmarshalled on the client's communicator, these come back routed
    // through the router itself: the forwarder must send past it.
    Ice::ObjectProxySeq first;
    first.push_back(client.proxy(server.proxy("a"))->ice_oneway()->ice_facet("g"));
    first.push_back(client.proxy(server.proxy("b"))->ice_datagram());
    first.push_back(client.proxy(server.proxy("c")));
    router->addProxies(first);

    Ice::ObjectProxySeq second;
    second.push_back(client.proxy(other.proxy("a")));
    router->addProxies(second);

    // Each is already known, so the client's middleware does not register
    // these again: they reach the first registration.
    for(const char* name : {"a", "b", "c"})
    {
        SCOPED_TRACE(name);
        server.clear();
        std::vector<Ice::Byte> out;
        EXPECT_TRUE(client.proxy(other.proxy(name))->ice_invoke("op", Ice::Normal, std::vector<Ice::Byte>(), out));
        ASSERT_EQ(1u, server.count());
        Request r = server.requests()[0];
        EXPECT_EQ(name, r.id.name);
        EXPECT_EQ("", r.facet);
        EXPECT_FALSE(r.oneway);
    }
    EXPECT_EQ(0u, other.count());
}

TEST_F(ForwarderTest, UserExceptionComesBackAsAReplyWithItsBytes)
{
    server.setReply(RecordingServer::UserException);
    Ice::ObjectPrx target = client.proxy(server.proxy());
    std::vector<Ice::Byte> out;
    EXPECT_FALSE(target->ice_invoke("sayHello", Ice::Idempotent, encapsulated(Ice::Int(0), std::string()), out));

    Ice::InputStream in(client.communicator, out);
    in.startEncapsulation();
    try
    {
        in.throwException();
        ADD_FAILURE() << "no exception in the reply";
    }
    catch(const ::Test::Boom& boom)
    {
        EXPECT_EQ("server said no", boom.reason);
    }
}

TEST_F(ForwarderTest, UnreachableTargetAnswersWithTheMiddlewaresFailure)
{
    const RefusedPort refused;
    Ice::ObjectPrx target = client.proxy("gone:tcp -h 127.0.0.1 -p " + std::to_string(refused.port()));
    for(const FwdCase& c : {fwdCases[0], fwdCases[4]})
    {
        SCOPED_TRACE(c.name);
        const Ice::Context ctx = withFwd(c);
        std::vector<Ice::Byte> out;
        try
        {
            target->ice_invoke("sayHello", Ice::Idempotent, std::vector<Ice::Byte>(), out, ctx);
            ADD_FAILURE() << "the request succeeded";
        }
        catch(const Ice::UnknownLocalException& ex)
        {
            EXPECT_NE(std::string::npos, ex.unknown.find("ConnectionRefusedException")) << ex.unknown;
        }
    }

    // The worker goes on.
    client.proxy(server.proxy())->ice_ping();
    EXPECT_EQ(1u, server.count());
}

TEST_F(ForwarderTest, RouterOperationsThroughItsProxy)
{
    Ice::RouterPrx router = client.routerProxy();
    ASSERT_TRUE(router);
    // The router's own identity reaches RouterI, not the forwarder.
    EXPECT_EQ("::Ice::Router", router->ice_id());

    IceUtil::Optional<bool> hasRoutingTable;
    Ice::ObjectPrx first = router->getClientProxy(hasRoutingTable);
    ASSERT_TRUE(hasRoutingTable);
    EXPECT_TRUE(*hasRoutingTable);
    Ice::ObjectPrx second = router->getClientProxy(hasRoutingTable);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_NE(router->ice_getIdentity(), first->ice_getIdentity());
    Ice::EndpointSeq endpoints = first->ice_getEndpoints();
    ASSERT_EQ(1u, endpoints.size());
    Ice::TCPEndpointInfoPtr info = Ice::TCPEndpointInfoPtr::dynamicCast(endpoints[0]->getInfo());
    ASSERT_TRUE(info);
    EXPECT_EQ("127.0.0.1", info->host);
    EXPECT_GT(info->port, 0);

    EXPECT_FALSE(router->getServerProxy());
    // And it goes on serving.
    client.proxy(server.proxy())->ice_ping();
    EXPECT_EQ(1u, server.count());
}

TEST_F(ForwarderTest, UnknownIdentityGetsObjectNotExistAndNothingIsSent)
{
    // Not routed: the client's middleware would register it first.
    Ice::ObjectPrx forward = client.clientProxy()->ice_router(0)->ice_collocationOptimized(false);
    Ice::Identity nobody = Ice::stringToIdentity("some/body");
    try
    {
        std::vector<Ice::Byte> out;
        forward->ice_identity(nobody)->ice_facet("ff")->ice_invoke("op", Ice::Normal, std::vector<Ice::Byte>(), out);
        ADD_FAILURE() << "the request succeeded";
    }
    catch(const Ice::ObjectNotExistException& ex)
    {
        EXPECT_EQ(nobody, ex.id);
        EXPECT_EQ("ff", ex.facet);
        EXPECT_EQ("op", ex.operation);
    }
    EXPECT_EQ(0u, server.count());
}

TEST_F(ForwarderTest, AnyRequestFromAnotherConnectionIsAnsweredAndForwardingGoesOn)
{
    Ice::ObjectPrx hello = client.proxy(server.proxy());
    hello->ice_ping();

    // A second connection of the client's own, not routed.
    Ice::ObjectPrx forward = client.clientProxy()->ice_router(0)->ice_collocationOptimized(false)->ice_connectionId("another");
    Ice::ObjectPrx router = client.routerProxy()->ice_router(0)->ice_collocationOptimized(false)->ice_connectionId("another");

    struct Case
    {
        const char* name;
        Ice::ObjectPrx prx;
        std::string operation; // owned: a temporary's c_str() would dangle
        Ice::OperationMode mode;
        std::vector<Ice::Byte> in;
        Failure failure;
    };
    const std::vector<Ice::Byte> junk = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<Ice::Byte> garbledProxies = {0x0b, 0x00, 0x00, 0x00, 0x01, 0x01, 0x05, 0xff, 0xff, 0xff, 0xff};
    Ice::ObjectProxySeq nullProxy(1);
    Ice::OutputStream nullOut(client.communicator);
    nullOut.startEncapsulation();
    nullOut.write(nullProxy);
    nullOut.endEncapsulation();
    std::vector<Ice::Byte> nullProxies;
    nullOut.finished(nullProxies);

    const Case cases[] = {
        {"forwarder's own identity", forward, "sayHello", Ice::Normal, {},
         {"::Ice::ObjectNotExistException", "operation: sayHello"}},
        {"router, unknown operation", router, "noSuchOperation", Ice::Normal, {},
         {"::Ice::OperationNotExistException", "operation: noSuchOperation"}},
        {"router, garbled addProxies", router, "addProxies", Ice::Idempotent, garbledProxies,
         {"::Ice::UnknownLocalException", "UnmarshalOutOfBoundsException"}},
        {"router, null proxy in addProxies", router, "addProxies", Ice::Idempotent, nullProxies,
         {"::Ice::UnknownException", "NullHandleException"}},
        {"router, junk parameters", router, "getClientProxy", Ice::Idempotent, junk,
         {"::Ice::UnknownLocalException", "UnmarshalOutOfBoundsException"}},
        // The router has no facets: the request falls through to the forwarder.
        {"router, unknown facet", router->ice_facet("x"), "ice_ping", Ice::Idempotent, {},
         {"::Ice::ObjectNotExistException", "facet: x"}},
        {"registered identity, junk", forward->ice_identity(hello->ice_getIdentity())->ice_facet("odd"),
         "\x01\xff", Ice::Normal, junk, {"::Ice::UnknownLocalException", "UnmarshalOutOfBoundsException"}},
        {"huge operation name", forward, std::string(100000, 'x'), Ice::Normal, {},
         {"::Ice::ObjectNotExistException", "operation: xxxxxxxx"}},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        server.clear();
        std::vector<Ice::Byte> out;
        expectFailure(c.failure, [&] { c.prx->ice_invoke(c.operation, c.mode, c.in, out); });
        EXPECT_EQ(0u, server.count()) << "it reached the server";
        hello->ice_ping();
    }
}

TEST(ForwardAdapter, ListensOnLoopbackOnlyWhateverTheDefaultHost)
{
    for(const char* host : {"0.0.0.0", "::", "localhost", ""})
    {
        SCOPED_TRACE(std::string("Ice.Default.Host=") + host);
        Ice::PropertyDict properties;
        properties["Ice.Default.Host"] = host;
        RoutedClient client(properties);
        Ice::ObjectPrx forward = client.clientProxy();

        Ice::TCPEndpointInfoPtr published =
            Ice::TCPEndpointInfoPtr::dynamicCast(forward->ice_getEndpoints().front()->getInfo());
        EXPECT_EQ("127.0.0.1", published->host);

        // Bound to 127.0.0.1 alone, as the kernel has it.
        EXPECT_EQ(std::vector<std::string>{"0100007F"}, listenersOn(published->port));
    }
}

TEST_F(ForwarderTest, TargetsThatCannotBeInvokedAreAnsweredAndForwardingGoesOn)
{
    const std::string endpoint = ":tcp -h 127.0.0.1 -p " + std::to_string(server.port());
    // The worker's failure, the same sent twoway or oneway, comes back as an
    // unknown local exception that names it.
    struct Target
    {
        std::string registered;
        const char* failure;
    };
    const Target targets[] = {
        {"badProtocol -p 9.9" + endpoint, "UnsupportedProtocolException"},
        {"indirect @ NoSuchAdapter", "NoEndpointException"},
        {"datagramOnly:udp -h 127.0.0.1 -p 9", "NoEndpointException"},
        {"noEndpoints", "NoEndpointException"},
    };
    Ice::RouterPrx router = client.routerProxy();
    Ice::ObjectPrx hello = client.proxy(server.proxy());
    for(const Target& t : targets)
    {
        SCOPED_TRACE(t.registered);
        Ice::ObjectPrx registered = client.proxy(t.registered);
        router->addProxies(Ice::ObjectProxySeq(1, registered));
        // Routed under the same identity, so the stored proxy is the one above.
        Ice::ObjectPrx routed = client.proxy(registered->ice_getIdentity().name + endpoint);
        for(const FwdCase& c : {fwdCases[0], fwdCases[4]})
        {
            SCOPED_TRACE(c.name);
            server.clear();
            const Ice::Context ctx = withFwd(c);
            std::vector<Ice::Byte> out;
            expectFailure({"::Ice::UnknownLocalException", t.failure}, [&] {
                routed->ice_invoke("sayHello", Ice::Idempotent, encapsulated(Ice::Int(0), std::string()), out, ctx);
            });
            EXPECT_EQ(0u, server.count()) << "it reached the server";
            hello->ice_ping();
        }
    }
}

namespace
{

// Keeps the warnings the communicator's logger is given that mention a
// text: where the kernel refuses the door's socket filter (an unprivileged
// process), the router warns of that too.
class WarningsKept : public Ice::Logger, public IceUtil::Mutex
{
public:
    explicit WarningsKept(const std::string& about) : _about(about) {}

    void print(const std::string&) override {}
    void trace(const std::string&, const std::string&) override {}
    void warning(const std::string& message) override
    {
        Lock lock(*this);
        if(message.find(_about) != std::string::npos)
        {
            _warnings.push_back(message);
        }
    }
    void error(const std::string&) override {}
    std::string getPrefix() override { return ""; }
    Ice::LoggerPtr cloneWithPrefix(const std::string&) override { return this; }

    std::vector<std::string> warnings()
    {
        Lock lock(*this);
        return _warnings;
    }

private:
    const std::string _about;
    std::vector<std::string> _warnings;
};

// Counts the warnings that name each identity.
size_t
warningsOf(const std::vector<std::string>& warnings, const std::string& identity)
{
    size_t n = 0;
    for(const std::string& w : warnings)
    {
        n += w.find("identity `" + identity + "'") != std::string::npos;
    }
    return n;
}

// A router on a communicator whose logger keeps the warnings.
struct WarnedRouter
{
    WarnedRouter() : logger(new WarningsKept("identity")), router(initData(logger)) {}

    static Ice::InitializationData initData(const Ice::LoggerPtr& logger)
    {
        Ice::InitializationData init = quietInitData();
        init.logger = logger;
        return init;
    }

    Ice::ObjectPrx proxy(const std::string& s) const { return router.communicator()->stringToProxy(s); }

    IceUtil::Handle<WarningsKept> logger;
    IceForward::InProcessRouter router;
};

}

// The table is keyed by identity: a second server under a known identity is
// warned of once for each identity, naming both, and calls still reach the first.
TEST_F(ForwarderTest, ASecondServerUnderAKnownIdentityIsWarnedOfOnceForEachIdentity)
{
    RecordingServer other;
    WarnedRouter r;
    Ice::RouterPrx routerProxy = r.router.communicator()->getDefaultRouter();

    routerProxy->addProxies({r.proxy(server.proxy("a")), r.proxy(server.proxy("b"))});
    routerProxy->addProxies({r.proxy(server.proxy("a"))->ice_facet("f")->ice_oneway()->ice_timeout(1234)});
    EXPECT_TRUE(r.logger->warnings().empty()) << "the same server again";

    routerProxy->addProxies({r.proxy(other.proxy("a"))});
    routerProxy->addProxies({r.proxy(other.proxy("b")), r.proxy(other.proxy("a"))});
    const std::vector<std::string> warnings = r.logger->warnings();
    ASSERT_EQ(2u, warnings.size());
    EXPECT_EQ(1u, warningsOf(warnings, "a"));
    EXPECT_EQ(1u, warningsOf(warnings, "b"));
    EXPECT_NE(std::string::npos, warnings[0].find(r.proxy(server.proxy())->ice_getEndpoints()[0]->toString()))
        << warnings[0];
    EXPECT_NE(std::string::npos, warnings[0].find(r.proxy(other.proxy())->ice_getEndpoints()[0]->toString()))
        << warnings[0];

    std::vector<Ice::Byte> out;
    EXPECT_TRUE(r.proxy(other.proxy("a"))->ice_invoke("op", Ice::Normal, std::vector<Ice::Byte>(), out));
    EXPECT_EQ(1u, server.count());
    EXPECT_EQ(0u, other.count());
    r.router.teardown();
}

namespace
{

struct CollisionCase
{
    const char* name;
    // The second proxy under the identity "counter", given the first one's
    // server and another.
    std::function<Ice::ObjectPrx(const WarnedRouter&, const RecordingServer& first, const RecordingServer& other)>
        second;
    bool warned;
    bool reachesOther; // false: it reaches the first server, through the router
};

void
PrintTo(const CollisionCase& c, std::ostream* os)
{
    *os << c.name;
}

const CollisionCase collisionCases[] = {
    {"OtherServer", [](const WarnedRouter& r, const RecordingServer&, const RecordingServer& other) {
         return r.proxy(other.proxy("counter"));
     }, true, false},
    {"OtherServerOneway", [](const WarnedRouter& r, const RecordingServer&, const RecordingServer& other) {
         return IceForward::onewayForwarded(r.proxy(other.proxy("counter")));
     }, true, false},
    {"AnAdapterId", [](const WarnedRouter& r, const RecordingServer&, const RecordingServer&) {
         return r.proxy("counter@CounterAdapter");
     }, true, false},
    {"OtherServerUnrouted", [](const WarnedRouter& r, const RecordingServer&, const RecordingServer& other) {
         return r.proxy(other.proxy("counter"))->ice_router(0);
     }, false, true},
    {"SameServerOtherTimeout", [](const WarnedRouter& r, const RecordingServer& first, const RecordingServer&) {
         return r.proxy(first.proxy("counter"))->ice_timeout(1234);
     }, false, false},
    {"SameServerCompressed", [](const WarnedRouter& r, const RecordingServer& first, const RecordingServer&) {
         return r.proxy(first.proxy("counter"))->ice_compress(true);
     }, false, false},
    {"SameServerOtherFacet", [](const WarnedRouter& r, const RecordingServer& first, const RecordingServer&) {
         return r.proxy(first.proxy("counter"))->ice_facet("f");
     }, false, false},
};

class IdentityCollision : public ::testing::TestWithParam<CollisionCase>
{
};

}

// Ice registers each identity with the router once, so the router's table
// never hears of the second proxy; the communicator's invocations show it.
TEST_P(IdentityCollision, IsWarnedOfOnceWhenTheSecondProxyIsCalled)
{
    const CollisionCase& c = GetParam();
    RecordingServer first;
    RecordingServer other;
    WarnedRouter r;
    std::vector<Ice::Byte> out;
    ASSERT_TRUE(r.proxy(first.proxy("counter"))->ice_invoke("op", Ice::Normal, encapsulated(), out));
    EXPECT_TRUE(r.logger->warnings().empty());

    const Ice::ObjectPrx second = c.second(r, first, other);
    for(int i = 0; i < 3; ++i)
    {
        second->ice_invoke("op", Ice::Normal, encapsulated(), out);
    }
    // A oneway's arrival is the mark that it was sent.
    const RecordingServer& reached = c.reachesOther ? other : first;
    ASSERT_TRUE(reached.waitFor(c.reachesOther ? 3 : 4));

    const std::vector<std::string> warnings = r.logger->warnings();
    EXPECT_EQ(c.warned ? 1u : 0u, warnings.size());
    EXPECT_EQ(c.warned ? 1u : 0u, warningsOf(warnings, "counter"));
    EXPECT_EQ(c.reachesOther ? 1u : 4u, first.count());
    EXPECT_EQ(c.reachesOther ? 3u : 0u, other.count());
    r.router.teardown();
}

INSTANTIATE_TEST_SUITE_P(Proxies, IdentityCollision, ::testing::ValuesIn(collisionCases),
                         [](const ::testing::TestParamInfo<CollisionCase>& info) { return info.param.name; });
