// The failure a call through the router had, given back as the one a direct
// call had in the same case: the same type, the same text, from the
// relayed text alone. A failure of a server's comes back as it was raised,
// whatever it says (an imitation of the router's mark reworded).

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

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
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

}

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

namespace
{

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

TEST(OriginalFailure, AServersImitationIsTheServersFailure)
{
    RefusedPort refused;
    RoutedClient routed;
    const Given relayed = refusedThrough(routed.communicator, refused.port());
    ASSERT_EQ(0u, relayed.original.rfind("::Ice::ConnectionRefusedException: ", 0)) << relayed.original;
    expectImitationsAreTheServers(routed.communicator, boundedInitData(), relayed);
}

TEST(OriginalFailure, ReadsTheSameThroughTwoRouters)
{
    RefusedPort refused;
    RoutedClient first;
    RoutedClient second;
    expectTheSameText(refusedThrough(first.communicator, refused.port()),
                      refusedThrough(second.communicator, refused.port()));
}

namespace
{

// Counts the forwarded oneways that failed.
class CountingI : public IceForward::OnewayFailureHandler
{
public:
    void onewayFailed(const Ice::ObjectPrx&, const std::string&, const Ice::Exception&) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_count;
        _changed.notify_all();
    }

    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        // Only a hang is caught: the bound is far beyond any machine's need.
        return _changed.wait_for(lock, std::chrono::minutes(4), [&] { return _count >= count; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    size_t _count = 0;
};

}

// Nothing bounded by time or count stands between a failure and its
// original: a flood of failing oneways after it changes nothing.
TEST(OriginalFailure, ComesBackHoweverManyFailuresFollow)
{
    const size_t flood = 20000;
    RefusedPort refused;
    RoutedClient routed;
    IceUtil::Handle<CountingI> counting = new CountingI;
    routed.router().setOnewayFailureHandler(counting);
    const std::string target = "target:tcp -h 127.0.0.1 -p " + std::to_string(refused.port());
    std::unique_ptr<Ice::Exception> kept;
    std::string original;
    try
    {
        invoke(target)(routed.communicator);
    }
    catch(const Ice::Exception& ex)
    {
        kept = IceForward::originalFailure(ex);
        original = failureOf(*kept);
        kept.reset(ex.ice_clone());
    }
    ASSERT_TRUE(kept);
    ASSERT_EQ(0u, original.rfind("::Ice::ConnectionRefusedException: ", 0)) << original;
    const Ice::ObjectPrx oneway = routed.proxy(target)->ice_oneway();
    std::vector<Ice::Byte> out;
    for(size_t i = 0; i < flood; ++i)
    {
        oneway->ice_invoke("op", Ice::Normal, std::vector<Ice::Byte>(), out);
    }
    ASSERT_TRUE(counting->waitFor(flood));
    EXPECT_EQ(original, failureOf(*IceForward::originalFailure(*kept)));
}

class RelayMark : public ::testing::TestWithParam<MarkCase>
{
};

TEST_P(RelayMark, RebuildsTheFailureWithItsFields)
{
    expectItsRoundTrip(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Failures, RelayMark, ::testing::ValuesIn(markCases()),
                         [](const ::testing::TestParamInfo<MarkCase>& info) { return info.param.name; });

TEST(RelayMark, DamagedMarksStandForNothing)
{
    expectDamagedMarksStandForNothing();
}
