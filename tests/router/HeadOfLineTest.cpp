// A server that never answers holds up no other server's calls through the
// router: not while its calls are outstanding, and not at the teardown.

#include <Encapsulated.h>
#include <HeadOfLineCases.h>
#include <Net.h>
#include <RecordingServer.h>
#include <Routed.h>

#include <IceForward/Forwarding.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{

// The forwarded oneways the router could not send on, as it reported them.
class OnewayReports : public IceForward::OnewayFailureHandler
{
public:
    void onewayFailed(const Ice::ObjectPrx&, const std::string& operation, const Ice::Exception& failure) override
    {
        std::ostringstream os;
        os << failure;
        std::lock_guard<std::mutex> lock(_mutex);
        _reports.push_back(operation + ": " + failure.ice_id() + ": " + os.str());
        _changed.notify_all();
    }

    std::vector<std::string> reports() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _reports;
    }

    // The reports once there are n of them, or after answerTime.
    std::vector<std::string> waitFor(size_t n) const
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait_for(lock, answerTime, [&] { return _reports.size() >= n; });
        return _reports;
    }

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<std::string> _reports;
};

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

// Sends one call per letter, 'o' a forwarded oneway, 't' an asynchronous
// twoway, named by prefix and place; returns the twoways.
std::vector<Ice::AsyncResultPtr>
send(const Ice::ObjectPrx& target, const std::string& calls, const std::string& prefix)
{
    std::vector<Ice::AsyncResultPtr> twoways;
    std::vector<Ice::Byte> out;
    for(size_t i = 0; i < calls.size(); ++i)
    {
        const std::string name = prefix + std::to_string(i);
        if(calls[i] == 'o')
        {
            IceForward::onewayForwarded(target)->ice_invoke(name, Ice::Normal, encapsulated(), out);
        }
        else
        {
            twoways.push_back(target->begin_ice_invoke(name, Ice::Normal, encapsulated()));
        }
    }
    return twoways;
}

class HeadOfLine : public ::testing::TestWithParam<HeadOfLineCase>
{
};

}

TEST_P(HeadOfLine, AHealthyServersCallCompletesWhileTheDeadServersAreOutstanding)
{
    const HeadOfLineCase& k = GetParam();
    RecordingServer server;
    DeadServerAt dead(k.dead);
    Ice::PropertyDict properties;
    properties["Ice.Override.ConnectTimeout"] = std::to_string(deadConnectTimeout);
    properties["Ice.Override.CloseTimeout"] = std::to_string(headOfLineCloseBound);
    RoutedClient client(properties);
    IceUtil::Handle<OnewayReports> failures = new OnewayReports;
    client.router().setOnewayFailureHandler(failures);
    const Ice::ObjectPrx healthy = client.proxy(server.proxy());
    const Ice::ObjectPrx deadTarget = client.proxy(dead.proxy());

    size_t arrived = 0;
    auto healthyCall = [&] {
        std::vector<Ice::Byte> out;
        if(k.healthyOneway)
        {
            IceForward::onewayForwarded(healthy)->ice_invoke("healthy", Ice::Normal, encapsulated(), out);
            ASSERT_TRUE(server.waitFor(++arrived, answerTime)) << "the healthy server's oneway never arrived";
        }
        else
        {
            healthy->ice_invoke("healthy", Ice::Normal, encapsulated(), out);
            ++arrived;
        }
    };
    healthyCall(); // connected
    const Clock::duration alone = fastest(healthyCall);

    // Written to the loopback connection before the healthy calls, so taken
    // by the router before them.
    const std::vector<Ice::AsyncResultPtr> deadTwoways = send(deadTarget, k.outstanding, "dead");
    const Clock::duration behind = fastest(healthyCall);

    // The state that shows it: the dead server's calls are still outstanding.
    for(const Ice::AsyncResultPtr& r : deadTwoways)
    {
        EXPECT_FALSE(r->isCompleted()) << "the dead server's twoway completed: nothing was outstanding";
    }
    EXPECT_EQ(std::vector<std::string>(), failures->reports()) << "the dead server's oneways failed already";
    EXPECT_TRUE(keptItsTime(alone, behind)) << "alone " << us(alone) << " us, behind the dead server's calls "
                                            << us(behind) << " us";
}

INSTANTIATE_TEST_SUITE_P(Calls, HeadOfLine, ::testing::ValuesIn(headOfLineCases()), headOfLineCaseName);

TEST(HeadOfLineTeardown, EveryHealthyOnewayIsDeliveredWhateverTheDeadServersCallsDo)
{
    RecordingServer server;
    BlackHole hole;
    Ice::PropertyDict properties;
    properties["Ice.Override.ConnectTimeout"] = std::to_string(deadConnectTimeout);
    properties["Ice.Override.CloseTimeout"] = std::to_string(deadFirstCloseBound);
    RoutedClient client(properties);
    IceUtil::Handle<OnewayReports> failures = new OnewayReports;
    client.router().setOnewayFailureHandler(failures);

    const Ice::ObjectPrx deadTarget = client.proxy("dead:tcp -h 127.0.0.1 -p " + std::to_string(hole.port()));
    const std::vector<Ice::AsyncResultPtr> deadTwoways = send(deadTarget, deadFirstCalls, "dead");
    send(client.proxy(server.proxy()), std::string(healthyOnewaysAtTeardown, 'o'), "healthy");
    const Clock::time_point start = Clock::now();
    client.teardown();
    const Clock::duration took = Clock::now() - start;

    std::vector<std::string> expected;
    for(int i = 0; i < healthyOnewaysAtTeardown; ++i)
    {
        expected.push_back("healthy" + std::to_string(i));
    }
    std::vector<std::string> reached;
    for(const Request& r : server.requests())
    {
        reached.push_back(r.operation);
    }
    EXPECT_EQ(expected, reached) << "the healthy server's oneways were not all delivered, in order";
    EXPECT_LT(took, std::chrono::milliseconds(deadFirstCloseBound) + 5s) << "the close bound did not hold";

    // Every oneway to the dead server, in order, as Ice reports a direct one
    // that the communicator's destroy cut off.
    const std::vector<std::string> reports = failures->reports();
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
    for(const Ice::AsyncResultPtr& r : deadTwoways)
    {
        std::vector<Ice::Byte> out;
        EXPECT_THROW(deadTarget->end_ice_invoke(out, r), Ice::LocalException);
    }
}

// A plain oneway proxy's request reaches the router with request id 0 and
// no forwarding context: it is sent on oneway all the same.
TEST(PlainOneway, IsForwardedOnewayAndItsFailureReachesTheHandler)
{
    RecordingServer server;
    RefusedPort refused;
    Ice::PropertyDict properties;
    properties["Ice.RetryIntervals"] = "-1";
    RoutedClient client(properties);
    IceUtil::Handle<OnewayReports> failures = new OnewayReports;
    client.router().setOnewayFailureHandler(failures);
    std::vector<Ice::Byte> out;

    client.proxy(server.proxy())->ice_oneway()->ice_invoke("plain", Ice::Normal, encapsulated(), out);
    ASSERT_TRUE(server.waitFor(1, answerTime));
    EXPECT_TRUE(server.requests()[0].oneway) << "forwarded twoway";

    client.proxy("refused:tcp -h 127.0.0.1 -p " + std::to_string(refused.port()))
        ->ice_oneway()
        ->ice_invoke("dropped", Ice::Normal, encapsulated(), out);
    const std::vector<std::string> reports = failures->waitFor(1);
    ASSERT_EQ(1u, reports.size()) << "the failure of a plain oneway was lost";
    EXPECT_EQ(0u, reports[0].find("dropped: ::Ice::ConnectionRefusedException: ")) << reports[0];
}
