// A server that never answers holds up no other server's calls through the
// router, in either of Ice's mappings: not while its calls are outstanding,
// and not at the teardown.

#include <CaseSupport.h>
#include <Encapsulated.h>
#include <Net.h>

#include <IceForward/Forwarding.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{

// Where the calls that never complete go.
enum class DeadServer
{
    FullBacklog,     // a listener whose accept queue is full: the connect never completes
    NeverValidating, // accepts the connection and never reads nor validates it
};

struct HeadOfLineCase
{
    DeadServer dead;
    std::string outstanding; // to the dead server, in order: 't' a twoway, 'o' a forwarded oneway
    bool healthyOneway;      // the healthy server's call: a forwarded oneway, else a twoway
};

std::string
nameOf(const HeadOfLineCase& c)
{
    const std::string outstanding = c.outstanding == "t" ? "ATwoway" : c.outstanding == "o" ? "AOneway" : "TenOneways";
    return std::string(c.healthyOneway ? "Oneway" : "Twoway") + "Behind" + outstanding + "To" +
           (c.dead == DeadServer::FullBacklog ? "FullBacklog" : "NeverValidating");
}

void
PrintTo(const HeadOfLineCase& c, std::ostream* os)
{
    *os << nameOf(c);
}

// Every dead server, every set of calls outstanding to it, either kind of healthy call.
std::vector<HeadOfLineCase>
headOfLineCases()
{
    std::vector<HeadOfLineCase> all;
    for(DeadServer dead : {DeadServer::FullBacklog, DeadServer::NeverValidating})
    {
        for(const std::string& outstanding : {std::string("t"), std::string("o"), std::string(10, 'o')})
        {
            for(bool healthyOneway : {false, true})
            {
                all.push_back({dead, outstanding, healthyOneway});
            }
        }
    }
    return all;
}

std::string
headOfLineCaseName(const ::testing::TestParamInfo<HeadOfLineCase>& info)
{
    return nameOf(info.param);
}

// The dead server's connect time-out: far longer than the test, so that its
// calls are still outstanding when the healthy call has completed.
const int deadConnectTimeout = 60000;
// The close bound of these tests' teardown: the dead server's calls are given that long.
const int headOfLineCloseBound = 300;

// How often the healthy call is timed, alone and behind; the fastest of
// each counts. A call held up behind the dead server is held up every time,
// for its connect time-out; the machine's load, shared with other tests,
// delays only some.
const int timedCalls = 5;

// The fastest of timedCalls runs of call.
std::chrono::steady_clock::duration
fastest(const std::function<void()>& call)
{
    auto best = std::chrono::steady_clock::duration::max();
    for(int i = 0; i < timedCalls; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        call();
        best = std::min(best, std::chrono::steady_clock::now() - start);
    }
    return best;
}

long long
us(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

// Whether the healthy call, fastest behind the dead server's calls, kept
// to its time alone.
bool
keptItsTime(std::chrono::steady_clock::duration alone, std::chrono::steady_clock::duration behind)
{
    return behind <= 2 * alone + std::chrono::milliseconds(50);
}

// The teardown with a dead target's calls queued first: then this many
// forwarded oneways to a healthy server, all of which must arrive.
const std::string deadFirstCalls = "t" + std::string(5, 'o');
const int healthyOnewaysAtTeardown = 200;
const int deadFirstCloseBound = 500;

// A server whose calls never complete, of either kind.
class DeadServerAt
{
public:
    explicit DeadServerAt(DeadServer kind)
    {
        if(kind == DeadServer::FullBacklog)
        {
            _backlog.reset(new BlackHole);
            _port = _backlog->port();
        }
        else
        {
            _silent.reset(new SilentPeer(false));
            _port = _silent->port();
        }
    }

    std::string proxy() const { return "dead:tcp -h 127.0.0.1 -p " + std::to_string(_port); }

private:
    std::unique_ptr<BlackHole> _backlog;
    std::unique_ptr<SilentPeer> _silent;
    int _port = 0;
};

class HeadOfLine : public ::testing::TestWithParam<HeadOfLineCase>
{
};

}

TEST_P(HeadOfLine, AHealthyServersCallCompletesWhileTheDeadServersAreOutstanding)
{
    const HeadOfLineCase& k = GetParam();
    EchoServer server;
    DeadServerAt dead(k.dead);
    RoutedCase client({{"Ice.Override.ConnectTimeout", std::to_string(deadConnectTimeout)},
                       {"Ice.Override.CloseTimeout", std::to_string(headOfLineCloseBound)}});
    const Ice::ObjectPrxPtr healthy = client.proxy(server.proxy());
    const Ice::ObjectPrxPtr deadTarget = client.proxy(dead.proxy());

    size_t arrived = 0;
    auto healthyCall = [&] {
        std::vector<Ice::Byte> out;
        if(k.healthyOneway)
        {
            IceForward::onewayForwarded(healthy)->ice_invoke("healthy", Ice::ICE_ENUM(OperationMode, Normal),
                                                             encapsulated(), out);
            ++arrived;
            ASSERT_EQ(arrived, server.waitFor(arrived).size()) << "the healthy server's oneway never arrived";
        }
        else
        {
            healthy->ice_invoke("healthy", Ice::ICE_ENUM(OperationMode, Normal), encapsulated(), out);
            ++arrived;
        }
    };
    healthyCall(); // connected
    const Clock::duration alone = fastest(healthyCall);

    // Written to the loopback connection before the healthy calls, so taken
    // by the router before them.
    const auto deadTwoways = send(deadTarget, k.outstanding, "dead");
    const Clock::duration behind = fastest(healthyCall);

    // The state that shows it: the dead server's calls are still outstanding.
    for(const auto& twoway : deadTwoways)
    {
        EXPECT_FALSE(twoway->completed()) << "the dead server's twoway completed: nothing was outstanding";
    }
    EXPECT_EQ(std::vector<std::string>(), client.onewayFailures().all()) << "the dead server's oneways failed already";
    EXPECT_TRUE(keptItsTime(alone, behind)) << "alone " << us(alone) << " us, behind the dead server's calls "
                                            << us(behind) << " us";
}

INSTANTIATE_TEST_SUITE_P(Calls, HeadOfLine, ::testing::ValuesIn(headOfLineCases()), headOfLineCaseName);

TEST(HeadOfLineTeardown, EveryHealthyOnewayIsDeliveredWhateverTheDeadServersCallsDo)
{
    EchoServer server;
    BlackHole hole;
    RoutedCase client({{"Ice.Override.ConnectTimeout", std::to_string(deadConnectTimeout)},
                       {"Ice.Override.CloseTimeout", std::to_string(deadFirstCloseBound)}});

    const Ice::ObjectPrxPtr deadTarget = client.proxy("dead:tcp -h 127.0.0.1 -p " + std::to_string(hole.port()));
    const auto deadTwoways = send(deadTarget, deadFirstCalls, "dead");
    send(client.proxy(server.proxy()), std::string(healthyOnewaysAtTeardown, 'o'), "healthy");
    const Clock::time_point start = Clock::now();
    client.teardown();
    const Clock::duration took = Clock::now() - start;

    std::vector<std::string> expected;
    for(int i = 0; i < healthyOnewaysAtTeardown; ++i)
    {
        expected.push_back("healthy" + std::to_string(i));
    }
    EXPECT_EQ(expected, server.operations()) << "the healthy server's oneways were not all delivered, in order";
    EXPECT_LT(took, std::chrono::milliseconds(deadFirstCloseBound) + 5s) << "the close bound did not hold";

    // Every oneway to the dead server, in order, as Ice reports a direct one
    // that the communicator's destroy cut off.
    const std::vector<std::string> reports = client.onewayFailures().all();
    ASSERT_EQ(std::count(deadFirstCalls.begin(), deadFirstCalls.end(), 'o'), static_cast<long>(reports.size()));
    for(size_t i = 0, o = 0; i < deadFirstCalls.size(); ++i)
    {
        if(deadFirstCalls[i] != 'o')
        {
            continue;
        }
        const std::string& report = reports[o++];
        EXPECT_EQ(0u, report.find("dead" + std::to_string(i) + ": " + teardownFailure + ": ")) << report;
        EXPECT_EQ(std::string::npos, report.find("forward/src")) << "names the library's source: " << report;
    }
    for(const auto& twoway : deadTwoways)
    {
        EXPECT_TRUE(twoway->completed()) << "the dead server's twoway was never answered";
        EXPECT_TRUE(twoway->endsWithLocalException());
    }
}

// A plain oneway proxy's request reaches the router with request id 0 and
// no forwarding context: it is sent on oneway all the same.
TEST(PlainOneway, IsForwardedOnewayAndItsFailureReachesTheHandler)
{
    EchoServer server;
    RefusedPort refused;
    RoutedCase client(Ice::PropertyDict{{"Ice.RetryIntervals", "-1"}});
    std::vector<Ice::Byte> out;

    client.proxy(server.proxy())->ice_oneway()->ice_invoke("plain", Ice::ICE_ENUM(OperationMode, Normal),
                                                            encapsulated(), out);
    const std::vector<Seen> seen = server.waitFor(1);
    ASSERT_EQ(1u, seen.size());
    EXPECT_TRUE(seen[0].oneway) << "forwarded twoway";

    client.proxy("refused:tcp -h 127.0.0.1 -p " + std::to_string(refused.port()))
        ->ice_oneway()
        ->ice_invoke("dropped", Ice::ICE_ENUM(OperationMode, Normal), encapsulated(), out);
    const std::vector<std::string> reports = client.onewayFailures().waitFor(1);
    ASSERT_EQ(1u, reports.size()) << "the failure of a plain oneway was lost";
    EXPECT_EQ(0u, reports[0].find("dropped: ::Ice::ConnectionRefusedException: ")) << reports[0];
}
