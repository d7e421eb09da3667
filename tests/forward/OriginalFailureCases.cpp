// The failure a call through the router had, given back as the one a direct
// call had in the same case, in either of Ice's mappings: the same type,
// the same text, from the relayed text alone. A failure of a server's comes
// back as it was raised, whatever it says (an imitation of the router's
// mark reworded).

#include <CaseSupport.h>
#include <Certificates.h>
#include <ExampleServices.h>
#include <FailureMark.h>
#include <Net.h>
#include <UpstreamSession.h>

#include <IceForward/Failures.h>

#include <Glacier2/Router.h>
#include <Glacier2/Session.h>
#include <Ice/Ice.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// A failure as the tests compare it: its type, ": ", its text as the
// middleware prints it.
struct Given
{
    std::string given;    // as the call got it
    std::string original; // as the library gives it back
};

// The failure of a call as it was given, and as rethrowOriginal makes it
// (originalFailure agreeing).
Given
givenAndOriginal(const std::function<void()>& call)
{
    try
    {
        call();
    }
#ifdef ICE_CPP11_MAPPING
    catch(...)
    {
        const std::exception_ptr failure = std::current_exception();
        try
        {
            IceForward::rethrowOriginal(failure);
        }
        catch(...)
        {
            EXPECT_EQ(failureText(std::current_exception()), failureText(IceForward::originalFailure(failure)));
            return {failureText(failure), failureText(std::current_exception())};
        }
    }
#else
    catch(const Ice::Exception& ex)
    {
        try
        {
            IceForward::rethrowOriginal(ex);
        }
        catch(const Ice::Exception& original)
        {
            EXPECT_EQ(failureText(original), failureText(*IceForward::originalFailure(ex)));
            return {failureText(ex), failureText(original)};
        }
    }
#endif
    return {"no failure", "no failure"};
}

// What a call gives a direct client and a routed one in the same case.
struct Compared
{
    std::string direct;
    Given routed;
};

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

// A call on a communicator, with or without the router.
typedef std::function<void(const Ice::CommunicatorPtr&)> ClientCall;

// A twoway to the proxy, which fails.
ClientCall
invoke(const std::string& proxy)
{
    return [=](const Ice::CommunicatorPtr& communicator) {
        std::vector<Ice::Byte> out;
        communicator->stringToProxy(proxy)->ice_invoke("op", Ice::ICE_ENUM(OperationMode, Normal),
                                                       std::vector<Ice::Byte>(), out);
    };
}

// Wrapped on its way back, and given back as the direct call had it.
void
expectTheDirectCallsFailure(const Compared& c)
{
    EXPECT_NE("no failure", c.direct);
    EXPECT_EQ(0u, c.routed.given.rfind("::Ice::UnknownLocalException: ", 0)) << c.routed.given;
    EXPECT_EQ(c.direct, c.routed.original);
}

// A server on 127.0.0.1 that fails its callers on purpose: it closes the
// connection of each request without an answer, or, given a text, raises an
// unknown local exception (or, asked to, an unknown exception) with it, as a
// server whose own failure imitates another's would.

enum class Raised
{
    UnknownLocal,
    Unknown
};

class MisbehavingI : public Ice::Blobject
{
public:
    MisbehavingI(const std::string& text, Raised raised) : _text(text), _raised(raised) {}

    bool ice_invoke(ICE_IN(std::vector<Ice::Byte>), std::vector<Ice::Byte>&, const Ice::Current& current) override
    {
        if(_text.empty())
        {
#ifdef ICE_CPP11_MAPPING
            current.con->close(Ice::ConnectionClose::Forcefully);
#else
            current.con->close(Ice::ConnectionCloseForcefully);
#endif
            return true;
        }
        if(_raised == Raised::Unknown)
        {
            throw Ice::UnknownException(__FILE__, __LINE__, _text);
        }
        throw Ice::UnknownLocalException(__FILE__, __LINE__, _text);
    }

private:
    const std::string _text;
    const Raised _raised;
};

class MisbehavingServer
{
public:
    // identity: one of its own for each server, as the router tells them apart by it.
    MisbehavingServer(const Ice::InitializationData& initData, const std::string& identity,
                      const std::string& text = "", Raised raised = Raised::UnknownLocal) :
        _communicator(Ice::initialize(initData))
    {
        Ice::ObjectAdapterPtr adapter = _communicator->createObjectAdapterWithEndpoints("server", "tcp -h 127.0.0.1");
        adapter->add(ICE_MAKE_SHARED(MisbehavingI, text, raised), Ice::stringToIdentity(identity));
        adapter->activate();
        proxy = _communicator->proxyToString(adapter->createProxy(Ice::stringToIdentity(identity)));
    }

    ~MisbehavingServer() { _communicator->destroy(); }

    MisbehavingServer(const MisbehavingServer&) = delete;
    MisbehavingServer& operator=(const MisbehavingServer&) = delete;

    std::string proxy;

private:
    const Ice::CommunicatorPtr _communicator;
};

// A refused twoway through the router of communicator.
Given
refusedThrough(const Ice::CommunicatorPtr& communicator, int port)
{
    return givenAndOriginal([&] { invoke("target:tcp -h 127.0.0.1 -p " + std::to_string(port))(communicator); });
}

// The relayed text, as the caller's middleware wraps it.
std::string
relayedText(const Given& given)
{
    const std::string heading = "unknown local exception:\n";
    const std::string::size_type start = given.given.find(heading);
    return start == std::string::npos ? std::string() : given.given.substr(start + heading.size());
}

const char* const markStart = "[relayed by IceForward: ";

// A server's failure that reads like one the router relayed, down to the
// mark, is the server's: it comes back as it was raised, its mark reworded,
// and never as the original it names. relayed: a failure the router
// relayed through routed, whose text is imitated.
void
expectImitationsAreTheServers(const Ice::CommunicatorPtr& routed, const Ice::InitializationData& serverData,
                              const Given& relayed)
{
    const std::string marked = relayedText(relayed);
    ASSERT_NE(std::string::npos, marked.find(markStart)) << relayed.given;
    const std::string plain = relayed.original.substr(relayed.original.find(": ") + 2);
    struct Imitation
    {
        std::string text;
        Raised raised;
        std::string expected; // the text as the caller gets it
    };
    const std::string reworded = "[relayed elsewhere by IceForward: ";
    const std::string markRest = marked.substr(marked.find(markStart) + std::string(markStart).size());
    const std::string plainRest = marked.substr(0, marked.find(markStart));
    const Imitation imitations[] = {
        {marked, Raised::UnknownLocal, plainRest + reworded + markRest},
        {marked, Raised::Unknown, plainRest + reworded + markRest},
        {marked + "\n" + markStart + "Ice::ConnectTimeoutException]", Raised::UnknownLocal,
         plainRest + reworded + markRest + "\n" + reworded + "Ice::ConnectTimeoutException]"},
        {plain, Raised::UnknownLocal, plain},
    };
    for(const Imitation& imitation : imitations)
    {
        const int index = static_cast<int>(&imitation - imitations);
        MisbehavingServer server(serverData, "imitator-" + std::to_string(index), imitation.text, imitation.raised);
        const Given given = givenAndOriginal([&] { invoke(server.proxy)(routed); });
        const std::string type =
            imitation.raised == Raised::Unknown ? "::Ice::UnknownException: " : "::Ice::UnknownLocalException: ";
        EXPECT_EQ(0u, given.original.rfind(type, 0)) << index << ": " << given.original;
        EXPECT_EQ(given.given, given.original) << index;
        EXPECT_NE(std::string::npos, given.given.find(imitation.expected)) << index << ": " << given.given;
        EXPECT_EQ(std::string::npos, given.given.find(markStart)) << index << ": " << given.given;
    }
}

// The same failure reads the same through two routers: no token, no serial,
// one line beyond the original's own text.
void
expectTheSameText(const Given& first, const Given& second)
{
    EXPECT_EQ(first.given, second.given);
    EXPECT_EQ(first.original, second.original);
    const std::string text = relayedText(first);
    const std::string::size_type mark = text.find(markStart);
    ASSERT_NE(std::string::npos, mark) << first.given;
    EXPECT_EQ(std::string::npos, text.find('\n', mark)) << "the mark is the last line: " << text;
    EXPECT_EQ(first.original.substr(first.original.find(": ") + 2) + "\n", text.substr(0, mark));
}

// A failure the router may relay, rebuilt from its mark alone.
struct MarkCase
{
    const char* name;
    std::function<std::unique_ptr<Ice::Exception>()> make;
};

void
PrintTo(const MarkCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string
printedWithFields(const Ice::Exception& ex)
{
    std::ostringstream os;
    os << ex.ice_id() << ": " << ex;
    if(const Glacier2::PermissionDeniedException* denied = dynamic_cast<const Glacier2::PermissionDeniedException*>(&ex))
    {
        os << " reason: " << denied->reason;
    }
    if(const Glacier2::CannotCreateSessionException* cannot =
           dynamic_cast<const Glacier2::CannotCreateSessionException*>(&ex))
    {
        os << " reason: " << cannot->reason;
    }
    return os.str();
}

template<class E>
std::function<std::unique_ptr<Ice::Exception>()>
made(const E& ex)
{
    return [ex] { return std::unique_ptr<Ice::Exception>(new E(ex)); };
}

const std::vector<MarkCase>&
markCases()
{
    static const char* const file = "src/Ice/Example.cpp";
    static const std::vector<MarkCase> cases = {
        {"Refused", made(Ice::ConnectionRefusedException(file, 10, 111))},
        {"ConnectFailed", made(Ice::ConnectFailedException(file, 11, 113))},
        {"Lost", made(Ice::ConnectionLostException(file, 12, 104))},
        {"LostAtEndOfFile", made(Ice::ConnectionLostException(file, 13, 0))},
        {"Socket", made(Ice::SocketException(file, 14, 9))},
        {"Dns", made(Ice::DNSException(file, 15, -2, "no-such-host.invalid"))},
        {"ConnectTimeout", made(Ice::ConnectTimeoutException(file, 16))},
        {"Timeout", made(Ice::TimeoutException(file, 17))},
        {"InvocationTimeout", made(Ice::InvocationTimeoutException(file, 18))},
        {"CloseConnection", made(Ice::CloseConnectionException(file, 19))},
        {"ManuallyClosed", made(Ice::ConnectionManuallyClosedException(file, 20, true))},
        {"Destroyed", made(Ice::CommunicatorDestroyedException(nullptr, 0))},
        {"NoEndpoint", made(Ice::NoEndpointException(file, 21, "target -t"))},
        {"Protocol", made(Ice::ProtocolException(file, 22, "a \"quoted\" reason\nover two lines \\ ]"))},
        {"Security", made(Ice::SecurityException(file, 23, "SSL error occurred for new outgoing connection:\n"
                                                              "remote address = 127.0.0.1:1\x01"))},
        {"UnsupportedEncoding",
         made(Ice::UnsupportedEncodingException(file, 24, "", Ice::EncodingVersion{2, 1}, Ice::EncodingVersion{1, 1}))},
        {"ObjectNotExist", made(Ice::ObjectNotExistException(file, 25, Ice::Identity{"router", "DemoGlacier2"},
                                                             "facet", "ice_isA"))},
        {"UnknownLocal", made(Ice::UnknownLocalException(file, 26, "a server's text"))},
        {"File", made(Ice::FileException(file, 27, 2, "/no/such/file"))},
        {"NotRegistered", made(Ice::NotRegisteredException(file, 28, "object", "hello"))},
        {"BadMagic", made(Ice::BadMagicException(file, 29, "", Ice::ByteSeq{0x00, 0x7f, 0x80, 0xff}))},
        {"IllegalIdentity", made(Ice::IllegalIdentityException(file, 30, Ice::Identity{"", "category"}))},
        {"ProxyParse", made(Ice::ProxyParseException(file, 31, "hello:tcp -p"))},
        {"PermissionDenied", made(Glacier2::PermissionDeniedException("wrong password"))},
        {"CannotCreateSession", made(Glacier2::CannotCreateSessionException("no room"))},
        {"UpstreamSession",
         made(IceForward::UpstreamSessionException(nullptr, 0, "no user name and password for the Glacier2 session"))},
    };
    return cases;
}

// The relayed exception for original with text above its mark.
Ice::UnknownLocalException
relayedWith(const std::string& text, const Ice::Exception& original)
{
    return Ice::UnknownLocalException(nullptr, 0, IceForward::marked(text, original));
}

// Rebuilt from its mark with its type and every field, whether the text
// above it holds the fields (the original's own text) or not.
void
expectItsRoundTrip(const MarkCase& c)
{
    const std::unique_ptr<Ice::Exception> original = c.make();
    std::ostringstream own;
    own << *original;
    for(const std::string& text : {own.str(), std::string("a text that holds no field")})
    {
        const Ice::UnknownLocalException relayed = relayedWith(text, *original);
        EXPECT_EQ(std::string::npos, relayed.unknown.find('\n', text.size() + 1)) << relayed.unknown;
        const std::unique_ptr<Ice::Exception> rebuilt = IceForward::originalOf(relayed);
        ASSERT_TRUE(rebuilt) << relayed.unknown;
        EXPECT_EQ(printedWithFields(*original), printedWithFields(*rebuilt)) << relayed.unknown;
        EXPECT_EQ(original->ice_line(), rebuilt->ice_line());
        EXPECT_EQ(std::string(original->ice_file() ? original->ice_file() : ""),
                  std::string(rebuilt->ice_file() ? rebuilt->ice_file() : ""));
    }
}

// Marks that are not whole, or not the router's form, stand for nothing.
void
expectDamagedMarksStandForNothing()
{
    const Ice::ConnectionRefusedException refused("src/Ice/Network.cpp", 7, 111);
    std::ostringstream text;
    text << refused;
    const std::string good = relayedWith(text.str(), refused).unknown;
    ASSERT_TRUE(IceForward::originalOf(Ice::UnknownLocalException(nullptr, 0, good)));
    const std::string body = good.substr(0, good.size() - 1); // without the closing bracket
    const std::string damaged[] = {
        body,
        body + " ]",
        body + " bogus=1]",
        body + " error=2]",
        body + " path@0+99999]",
        body + " path=\"open]",
        body + " path=\"bad\\q\"]",
        text.str() + "\n" + markStart + "Ice::BadMagicException badMagic=\"0g\"]",
        text.str() + "\n" + markStart + "Ice::BadMagicException badMagic=\"abc\"]",
        good + "\n",
        good + " and more",
        text.str() + "\n" + markStart + "Ice::NoSuchException]",
        text.str() + "\n" + markStart + "Ice::ConnectionRefusedException error=x]",
        text.str() + "\n" + markStart + "Ice::ConnectionRefusedException error=1\n]",
        text.str() + "\n[relayed elsewhere by IceForward: Ice::ConnectionRefusedException error=111]",
    };
    for(const std::string& unknown : damaged)
    {
        EXPECT_FALSE(IceForward::originalOf(Ice::UnknownLocalException(nullptr, 0, unknown))) << unknown;
    }
    // Only the router's own answer carries a mark: a server's unknown exceptions come as other types.
    EXPECT_FALSE(IceForward::originalOf(Ice::UnknownException(nullptr, 0, good)));
    EXPECT_FALSE(IceForward::originalOf(Ice::UnknownUserException(nullptr, 0, good)));
}

// What the call gives a direct client and a routed one with these properties.
Compared
compared(const Ice::PropertyDict& properties, const ClientCall& call)
{
    Compared c;
    {
        Ice::CommunicatorHolder direct(caseInitData(properties));
        c.direct = givenAndOriginal([&] { call(direct.communicator()); }).given;
    }
    RoutedCase routed(properties);
    c.routed = givenAndOriginal([&] { call(routed.communicator()); });
    return c;
}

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
    MisbehavingServer server(caseInitData(), "dropper");
    return compared({}, invoke(server.proxy));
}

Compared
tlsHandshake()
{
    Certificates certificates;
    EchoServer server(certificates.serverProperties(), "ssl -h 127.0.0.1");
    return compared(certificates.clientPropertiesWithoutCertificate(), invoke(server.proxy("secure")));
}

Compared
glacier2Refused()
{
    Glacier2Router glacier2(example("glacier2-router.config"), writeGlacier2Passwords);
    const std::string router = "DemoGlacier2/router:tcp -h 127.0.0.1 -p " + std::to_string(glacier2.port());
    Compared c;
    {
        // A program that opens its session itself.
        Ice::CommunicatorHolder direct(caseInitData());
        c.direct = givenAndOriginal([&] {
                       ICE_UNCHECKED_CAST(Glacier2::RouterPrx, direct->stringToProxy(router))
                           ->createSession(glacier2User, "wrong");
                   }).given;
    }
    IceForward::InProcessRouter routed(caseInitData({{"Ice.Default.Router", router}}),
                                       credentials(glacier2User, "wrong"));
    c.routed = givenAndOriginal([&] { invoke("target:tcp -h 127.0.0.1 -p 1")(routed.communicator()); });
    routed.teardown();
    return c;
}

class OriginalFailure : public ::testing::TestWithParam<OriginalCase>
{
};

class RelayMark : public ::testing::TestWithParam<MarkCase>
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
    RoutedCase routed;
    const Given relayed = refusedThrough(routed.communicator(), refused.port());
    ASSERT_EQ(0u, relayed.original.rfind("::Ice::ConnectionRefusedException: ", 0)) << relayed.original;
    expectImitationsAreTheServers(routed.communicator(), caseInitData(), relayed);
}

TEST(OriginalFailure, ReadsTheSameThroughTwoRouters)
{
    RefusedPort refused;
    RoutedCase first;
    RoutedCase second;
    expectTheSameText(refusedThrough(first.communicator(), refused.port()),
                      refusedThrough(second.communicator(), refused.port()));
}

// Nothing bounded by time or count stands between a failure and its
// original: a flood of failing oneways after it changes nothing.
TEST(OriginalFailure, ComesBackHoweverManyFailuresFollow)
{
    const size_t flood = 20000;
    RefusedPort refused;
    RoutedCase routed;
    const std::string target = "target:tcp -h 127.0.0.1 -p " + std::to_string(refused.port());
    // The failure as the caller keeps it, and its original read at once.
#ifdef ICE_CPP11_MAPPING
    std::exception_ptr kept;
    auto originalOfKept = [&] { return failureText(IceForward::originalFailure(kept)); };
    try
    {
        invoke(target)(routed.communicator());
    }
    catch(...)
    {
        kept = std::current_exception();
    }
#else
    std::unique_ptr<Ice::Exception> kept;
    auto originalOfKept = [&] { return failureText(*IceForward::originalFailure(*kept)); };
    try
    {
        invoke(target)(routed.communicator());
    }
    catch(const Ice::Exception& ex)
    {
        kept.reset(ex.ice_clone());
    }
#endif
    ASSERT_TRUE(kept);
    const std::string original = originalOfKept();
    ASSERT_EQ(0u, original.rfind("::Ice::ConnectionRefusedException: ", 0)) << original;
    const Ice::ObjectPrxPtr oneway = routed.proxy(target)->ice_oneway();
    std::vector<Ice::Byte> out;
    for(size_t i = 0; i < flood; ++i)
    {
        oneway->ice_invoke("op", Ice::ICE_ENUM(OperationMode, Normal), std::vector<Ice::Byte>(), out);
    }
    // Only a hang is caught: the bound is far beyond any machine's need.
    ASSERT_EQ(flood, routed.onewayFailures().waitFor(flood, std::chrono::minutes(4)).size());
    EXPECT_EQ(original, originalOfKept());
}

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
