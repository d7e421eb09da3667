// The teardown of a router behind an upstream Glacier2: its own requests to
// the adapter "forward" (the barrier before the worker stops) stay on the
// loopback connection and never go through Glacier2, with a session or not,
// and the barrier covers what that connection still holds.

#include <Certificates.h>
#include <Encapsulated.h>
#include <RecordingServer.h>
#include <Routed.h>
#include <Setups.h>

#include <IceForward/Forwarding.h>
#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace
{

class Glacier2Login : public IceForward::CredentialsProvider
{
public:
    explicit Glacier2Login(bool give) : _give(give) {}

    bool take(std::string& user, std::string& password) override
    {
        user = glacier2User;
        password = glacier2Password;
        return _give;
    }

private:
    const bool _give;
};

enum class Login
{
    Password,
    Certificate,
    None // the provider gives no credentials: no session
};

struct TeardownCase
{
    const char* name;
    Login login;
};

void
PrintTo(const TeardownCase& c, std::ostream* os)
{
    *os << c.name;
}

class UpstreamTeardown : public ::testing::TestWithParam<TeardownCase>
{
};

// Glacier2 with the example's configuration for that login.
std::unique_ptr<Glacier2Router>
glacier2For(Login login, const Certificates* certificates)
{
    const bool tls = login == Login::Certificate;
    return std::unique_ptr<Glacier2Router>(
        new Glacier2Router(example(tls ? "glacier2-router-tls.config" : "glacier2-router.config"),
                           [&](const ScratchDir& dir) {
                               if(tls)
                               {
                                   certificates->copyTo(dir.path() + "/certs");
                               }
                               else
                               {
                                   writeGlacier2Passwords(dir);
                               }
                           }));
}

// A client's properties for that Glacier2, plus these.
Ice::PropertyDict
behind(const Glacier2Router& glacier2, Login login, const Certificates* certificates, Ice::PropertyDict more = {})
{
    const bool tls = login == Login::Certificate;
    if(tls)
    {
        const Ice::PropertyDict client = certificates->clientProperties();
        more.insert(client.begin(), client.end());
    }
    more["Ice.Default.Router"] = std::string("DemoGlacier2/router:") + (tls ? "ssl" : "tcp") + " -h 127.0.0.1 -p " +
                                 std::to_string(glacier2.port());
    return more;
}

int
portOf(const Ice::ObjectPrx& proxy)
{
    const Ice::IPEndpointInfoPtr ip = Ice::IPEndpointInfoPtr::dynamicCast(proxy->ice_getEndpoints().at(0)->getInfo());
    return ip ? ip->port : 0;
}

}

TEST_P(UpstreamTeardown, LeavesNoWarningInGlacier2sOutput)
{
    const Login login = GetParam().login;
    std::unique_ptr<Certificates> certificates;
    if(login == Login::Certificate)
    {
        certificates.reset(new Certificates(exampleProperty("glacier2-router-tls.config", "IceSSL.Password")));
    }
    std::unique_ptr<Glacier2Router> glacier2 = glacier2For(login, certificates.get());
    RecordingServer server;

    const InvocationLogPtr log = new InvocationLog;
    int loopbackPort = 0;
    {
        InProcessRouter router(quietInitData(behind(*glacier2, login, certificates.get()), log),
                               new Glacier2Login(login != Login::None));
        loopbackPort = portOf(router.communicator()->getDefaultRouter());
        std::vector<Ice::Byte> out;
        bounded("the call through Glacier2", [&] {
            const Ice::ObjectPrx hello = router.communicator()->stringToProxy(server.proxy());
            if(login == Login::None)
            {
                EXPECT_THROW(hello->ice_invoke("sayHello", Ice::Normal, encapsulated(), out), Ice::Exception);
            }
            else
            {
                EXPECT_TRUE(hello->ice_invoke("sayHello", Ice::Normal, encapsulated(), out));
            }
        });
        EXPECT_EQ(login == Login::None ? 0u : 1u, server.count());
        bounded("the teardown", [&] { router.teardown(); });
    }

    // The barrier went straight to the adapter.
    EXPECT_TRUE(log->find("ice_ping", true).empty());
    const std::vector<Invocation> pings = log->find("ice_ping", false);
    ASSERT_EQ(1u, pings.size());
    EXPECT_EQ(loopbackPort, pings[0].port);
    // Its output is whole once it has exited.
    ASSERT_TRUE(glacier2->stop()) << glacier2->log();
    const std::string output = glacier2->log();
    EXPECT_EQ(std::string::npos, output.find("warning")) << output;
    EXPECT_EQ(std::string::npos, output.find("error")) << output;
}

INSTANTIATE_TEST_SUITE_P(Logins, UpstreamTeardown,
                         ::testing::Values(TeardownCase{"Password", Login::Password},
                                           TeardownCase{"Certificate", Login::Certificate},
                                           TeardownCase{"NoSession", Login::None}),
                         [](const ::testing::TestParamInfo<TeardownCase>& info) { return info.param.name; });

// The oneways are written to the loopback connection while the adapter's one
// dispatch thread is held: when the teardown begins, the router has not read
// them yet, and the barrier waits for them before the worker stops.
TEST(UpstreamTeardown, SendsOnTheOnewaysStillInTheLoopbackConnection)
{
    std::unique_ptr<Glacier2Router> glacier2 = glacier2For(Login::Password, nullptr);
    RecordingServer server;
    IceUtil::Handle<HoldingLog> log = new HoldingLog;
    InProcessRouter router(
        quietInitData(behind(*glacier2, Login::Password, nullptr, {{"Ice.Override.CloseTimeout", "20000"}}), log),
        new Glacier2Login(true));
    const Ice::ObjectPrx target = router.communicator()->stringToProxy(server.proxy());

    const std::vector<std::string> sent = holdThenSendOneways(target, *log);
    ASSERT_FALSE(sent.empty()) << "the adapter's dispatch was not held";

    std::thread teardown([&] { bounded("the teardown", [&] { router.teardown(); }, 60s); });
    // The teardown has begun once it asks the adapter whether it has read everything.
    const bool asked = log->waitFor("ice_ping", false);
    log->open();
    teardown.join();
    ASSERT_TRUE(asked) << "the teardown did not wait for the loopback connection";
    // Glacier2 sends on what it took in its own time, and may deliver a
    // twoway after the oneways sent behind it.
    server.waitFor(sent.size());
    std::multiset<std::string> arrived;
    for(const Request& r : server.requests())
    {
        arrived.insert(r.operation);
    }
    EXPECT_EQ(std::multiset<std::string>(sent.begin(), sent.end()), arrived);
}
