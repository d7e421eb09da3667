// The failure a call through the router had, given back as the one a direct
// call had in the same case: the same type, the same text. A failure of a
// server's comes back as it was raised, whatever it says.

#include <Certificates.h>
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

// How a call failed: the exception's type and its text as the middleware prints it.
struct Failure
{
    std::string type;
    std::string text;
};

bool
operator==(const Failure& a, const Failure& b)
{
    return a.type == b.type && a.text == b.text;
}

void
PrintTo(const Failure& f, std::ostream* os)
{
    *os << f.type << " \"" << f.text << "\"";
}

Failure
failureOf(const Ice::Exception& ex)
{
    std::ostringstream os;
    os << ex;
    return {ex.ice_id(), os.str()};
}

// The failure of a call as it was given, and as rethrowOriginal makes it.
struct Given
{
    Failure given;
    Failure original;
};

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
    return {{"no failure", ""}, {"no failure", ""}};
}

// A call on a communicator, with or without the router.
typedef std::function<void(const Ice::CommunicatorPtr&)> Call;

Call
invoke(const std::string& proxy, const std::string& operation = "op")
{
    return [=](const Ice::CommunicatorPtr& communicator) {
        std::vector<Ice::Byte> out;
        communicator->stringToProxy(proxy)->ice_invoke(operation, Ice::Normal, std::vector<Ice::Byte>(), out);
    };
}

// What the call gives a direct client and a routed one with these properties.
struct Compared
{
    Failure direct;
    Given routed;
};

Compared
compared(const Ice::PropertyDict& properties, const Call& call)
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

// Closes the connection of each request it gets, without an answer; or
// raises an unknown local exception with the text it is given.
class MisbehavingI : public Ice::Blobject
{
public:
    explicit MisbehavingI(const std::string& text = "") : _text(text) {}

    bool ice_invoke(const std::vector<Ice::Byte>&, std::vector<Ice::Byte>&, const Ice::Current& current) override
    {
        if(_text.empty())
        {
            current.con->close(Ice::ConnectionCloseForcefully);
            return true;
        }
        throw Ice::UnknownLocalException(__FILE__, __LINE__, _text);
    }

private:
    const std::string _text;
};

class MisbehavingServer
{
public:
    // identity: one of its own for each server, as the router tells them apart by it.
    explicit MisbehavingServer(const std::string& identity, const std::string& text = "") :
        _communicator(boundedCommunicator())
    {
        Ice::ObjectAdapterPtr adapter = _communicator->createObjectAdapterWithEndpoints("server", "tcp -h 127.0.0.1");
        adapter->add(new MisbehavingI(text), Ice::stringToIdentity(identity));
        adapter->activate();
        _proxy = _communicator->proxyToString(adapter->createProxy(Ice::stringToIdentity(identity)));
    }

    ~MisbehavingServer() { _communicator->destroy(); }

    std::string proxy() const { return _proxy; }

private:
    Ice::CommunicatorPtr _communicator;
    std::string _proxy;
};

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
    MisbehavingServer server("dropper");
    return compared({}, invoke(server.proxy()));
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

struct OriginalCase
{
    const char* name;
    std::function<Compared()> compare;
};

void
PrintTo(const OriginalCase& c, std::ostream* os)
{
    *os << c.name;
}

class OriginalFailure : public ::testing::TestWithParam<OriginalCase>
{
};

}

TEST_P(OriginalFailure, IsTheOneADirectCallHad)
{
    const Compared c = GetParam().compare();
    EXPECT_NE("no failure", c.direct.type);
    // Wrapped on its way back, named in the text.
    EXPECT_EQ("::Ice::UnknownLocalException", c.routed.given.type);
    EXPECT_EQ(c.direct, c.routed.original);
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
    ASSERT_EQ("::Ice::ConnectionRefusedException", relayed.original.type);
    std::smatch unknown;
    ASSERT_TRUE(std::regex_search(relayed.given.text, unknown, std::regex("unknown local exception:\n([\\s\\S]*)$")))
        << relayed.given.text;
    // The mark as it is, but for another token; and the wording without any.
    const std::string imitations[] = {
        std::regex_replace(unknown[1].str(), std::regex("IceForward [0-9a-f]+ #"), "IceForward 0123456789abcdef0123456789abcdef #"),
        relayed.original.text,
    };
    for(const std::string& text : imitations)
    {
        MisbehavingServer server("imitator-" + std::to_string(&text - imitations), text);
        const Given given = givenAndOriginal([&] { invoke(server.proxy())(routed.communicator); });
        EXPECT_EQ("::Ice::UnknownLocalException", given.original.type);
        EXPECT_EQ(given.given, given.original);
        EXPECT_NE(std::string::npos, given.original.text.find(text)) << given.original.text;
    }
}
