// The failure a call through the router had, given back as the one a direct
// call had in the same case: the same type, the same text. A failure of a
// server's comes back as it was raised, whatever it says.

#include <Certificates.h>
#include <OriginalFailureCases.h>
#include <Net.h>
#include <RecordingServer.h>
#include <Routed.h>
#include <Setups.h>

#include <IceForward/Failures.h>

#include <Glacier2/Router.h>
#include <Ice/Ice.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <sstream>

namespace
{

// How a call failed: the exception's type, then its text as the middleware prints it.
std::string
failureOf(const Ice::Exception& ex)
{
    std::ostringstream os;
    os << ex.ice_id() << ": " << ex;
    return os.str();
}

// The failure of a call as it was given, and as rethrowOriginal makes it
// (originalFailure agreeing).
Given
givenAndOriginal(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch(const Ice::Exception& ex)
    {
        try
        {
            IceForward::rethrowOriginal(ex);
        }
        catch(const Ice::Exception& original)
        {
            EXPECT_EQ(failureOf(original), failureOf(*IceForward::originalFailure(ex)));
            return {failureOf(ex), failureOf(original)};
        }
    }
    return {"no failure", "no failure"};
}

// What the call gives a direct client and a routed one with these properties.
Compared
compared(const Ice::PropertyDict& properties, const ClientCall& call)
{
    Compared c;
    {
        Ice::CommunicatorHolder direct(boundedCommunicator(properties));
        c.direct = givenAndOriginal([&] { call(direct.communicator()); }).given;
    }
    RoutedClient routed(properties);
    c.routed = givenAndOriginal([&] { call(routed.communicator); });
    return c;
}

class WrongPassword : public IceForward::CredentialsProvider
{
public:
    bool take(std::string& user, std::string& password) override
    {
        user = glacier2User;
        password = "wrong";
        return true;
    }
};

Compared
refusedConnection()
{
    RefusedPort refused;
    return compared({}, invoke("target:tcp -h 127.0.0.1 -p " + std::to_string(refused.port())));
}

Compared
connectTimeout()
{
    BlackHole hole;
    return compared({{"Ice.Override.ConnectTimeout", "200"}},
                    invoke("target:tcp -h 127.0.0.1 -p " + std::to_string(hole.port())));
}

Compared
lostMidCall()
{
    MisbehavingServer server(boundedInitData(), "dropper");
    return compared({}, invoke(server.proxy));
}

Compared
tlsHandshake()
{
    Certificates certificates;
    Ice::PropertyDict serverProperties = certificates.serverProperties();
    serverProperties["Recording.Endpoints"] = "ssl -h 127.0.0.1";
    RecordingServer server(serverProperties);
    return compared(certificates.clientPropertiesWithoutCertificate(), invoke(server.proxy()));
}

Compared
glacier2Refused()
{
    Glacier2Router glacier2(example("glacier2-router.config"), writeGlacier2Passwords);
    const std::string router = "DemoGlacier2/router:tcp -h 127.0.0.1 -p " + std::to_string(glacier2.port());
    Compared c;
    {
        // A program that opens its session itself.
        Ice::CommunicatorHolder direct(boundedCommunicator());
        c.direct = givenAndOriginal([&] {
                       Glacier2::RouterPrx::uncheckedCast(direct->stringToProxy(router))
                           ->createSession(glacier2User, "wrong");
                   }).given;
    }
    IceForward::InProcessRouter routed(boundedInitData({{"Ice.Default.Router", router}}), new WrongPassword);
    c.routed = givenAndOriginal([&] { invoke("target:tcp -h 127.0.0.1 -p 1")(routed.communicator()); });
    routed.teardown();
    return c;
}

class OriginalFailure : public ::testing::TestWithParam<OriginalCase>
{
};

}

TEST_P(OriginalFailure, IsTheOneADirectCallHad)
{
    expectTheDirectCallsFailure(GetParam().compare());
}

INSTANTIATE_TEST_SUITE_P(Cases, OriginalFailure,
                         ::testing::Values(OriginalCase{"Refused", refusedConnection},
                                           OriginalCase{"ConnectTimeout", connectTimeout},
                                           OriginalCase{"LostMidCall", lostMidCall},
                                           OriginalCase{"TlsHandshake", tlsHandshake},
                                           OriginalCase{"Glacier2SessionRefused", glacier2Refused}),
                         [](const ::testing::TestParamInfo<OriginalCase>& info) { return info.param.name; });

// A server's failure that reads like one the router relayed, down to the
// mark, is the server's: it comes back as it was raised.
TEST(OriginalFailure, AServersImitationComesBackAsItIs)
{
    RefusedPort refused;
    RoutedClient routed;
    const Given relayed = givenAndOriginal([&] {
        invoke("target:tcp -h 127.0.0.1 -p " + std::to_string(refused.port()))(routed.communicator);
    });
    ASSERT_EQ(0u, relayed.original.rfind("::Ice::ConnectionRefusedException: ", 0)) << relayed.original;
    std::smatch unknown;
    ASSERT_TRUE(std::regex_search(relayed.given, unknown, std::regex("unknown local exception:\n([\\s\\S]*)$")))
        << relayed.given;
    // The mark as it is, but for another token; and the wording without any.
    const std::string imitations[] = {
        std::regex_replace(unknown[1].str(), std::regex("IceForward [0-9a-f]+ #"),
                           "IceForward 0123456789abcdef0123456789abcdef #"),
        relayed.original.substr(relayed.original.find(": ") + 2),
    };
    for(const std::string& text : imitations)
    {
        MisbehavingServer server(boundedInitData(), "imitator-" + std::to_string(&text - imitations), text);
        const Given given = givenAndOriginal([&] { invoke(server.proxy)(routed.communicator); });
        EXPECT_EQ(0u, given.original.rfind("::Ice::UnknownLocalException: ", 0)) << given.original;
        EXPECT_EQ(given.given, given.original);
        EXPECT_NE(std::string::npos, given.original.find(text)) << given.original;
    }
}
