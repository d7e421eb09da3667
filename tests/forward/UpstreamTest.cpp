// The upstream router: a router the communicator has when the in-process
// router is installed, and how its session will be opened. Decided from the
// configuration alone, so nothing here needs a Glacier2 router running.

#include <Certificates.h>

#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <gtest/gtest.h>

namespace
{

enum class Tls
{
    None,           // no IceSSL
    NoCertificate,  // IceSSL, trusting the CA, no certificate of ours
    WithCertificate // IceSSL with client.p12
};

struct LoginCase
{
    const char* name;
    const char* router; // Ice.Default.Router; empty: none
    Tls tls;
    IceForward::UpstreamLogin expected;
};

void
PrintTo(const LoginCase& c, std::ostream* os)
{
    *os << c.name;
}

class Upstream : public ::testing::TestWithParam<LoginCase>
{
};

const char* const tcpRouter = "DemoGlacier2/router:tcp -h 127.0.0.1 -p 4063";
const char* const sslRouter = "DemoGlacier2/router:ssl -h 127.0.0.1 -p 4063";
const char* const eitherRouter = "DemoGlacier2/router:ssl -h 127.0.0.1 -p 4063:tcp -h 127.0.0.1 -p 4064";

}

TEST_P(Upstream, IsTheConfiguredRouterAndTheInProcessOneStaysTheDefault)
{
    const LoginCase& c = GetParam();
    Certificates certificates;
    Ice::InitializationData init;
    init.properties = Ice::createProperties();
    if(c.tls != Tls::None)
    {
        const Ice::PropertyDict tls = c.tls == Tls::WithCertificate ? certificates.clientProperties()
                                                                   : certificates.clientPropertiesWithoutCertificate();
        for(const auto& p : tls)
        {
            init.properties->setProperty(p.first, p.second);
        }
    }
    init.properties->setProperty("Ice.Default.Router", c.router);
    IceForward::InProcessRouter router(init);
    const Ice::CommunicatorPtr& communicator = router.communicator();

    EXPECT_EQ(c.expected, router.upstreamLogin());
    if(!*c.router)
    {
        EXPECT_FALSE(router.upstream());
    }
    else
    {
        ASSERT_TRUE(router.upstream());
        EXPECT_EQ(Ice::stringToIdentity("DemoGlacier2/router"), router.upstream()->ice_getIdentity());
    }
    // The proxies made from now on go to the in-process router.
    ASSERT_TRUE(communicator->getDefaultRouter());
    EXPECT_NE(Ice::stringToIdentity("DemoGlacier2/router"), communicator->getDefaultRouter()->ice_getIdentity());
    router.teardown();
}

INSTANTIATE_TEST_SUITE_P(
    Router, Upstream,
    ::testing::Values(LoginCase{"NoRouter", "", Tls::None, IceForward::UpstreamLogin::None},
                      LoginCase{"Tcp", tcpRouter, Tls::None, IceForward::UpstreamLogin::Password},
                      // A certificate is of no use on tcp.
                      LoginCase{"TcpWithCertificate", tcpRouter, Tls::WithCertificate,
                                IceForward::UpstreamLogin::Password},
                      LoginCase{"SslWithoutCertificate", sslRouter, Tls::NoCertificate,
                                IceForward::UpstreamLogin::Password},
                      LoginCase{"SslWithCertificate", sslRouter, Tls::WithCertificate,
                                IceForward::UpstreamLogin::Certificate},
                      // The connection may be either: only a password is sure to do.
                      LoginCase{"SslOrTcp", eitherRouter, Tls::WithCertificate, IceForward::UpstreamLogin::Password}),
    [](const ::testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });
