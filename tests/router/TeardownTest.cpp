// What InProcessRouter::teardown does with the calls a program has sent:
// those the router has taken, and those still on their way to it, are sent
// on in their order within the close bound; what cannot be is reported.

#include <Encapsulated.h>
#include <HeadOfLineCases.h>
#include <Net.h>
#include <RecordingServer.h>
#include <TeardownCases.h>
#include <Routed.h>

#include <IceForward/Forwarding.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace
{

// The forwarded oneways the router could not send on, as it reported them.
class OnewayReports : public IceForward::OnewayFailureHandler, public IceUtil::Monitor<IceUtil::Mutex>
{
public:
    void onewayFailed(const Ice::ObjectPrx&, const std::string& operation, const Ice::Exception& failure) override
    {
        Lock lock(*this);
        std::ostringstream os;
        os << failure;
        _reports.push_back(operation + ": " + failure.ice_id() + ": " + os.str());
    }

    std::vector<std::string> reports() const
    {
        Lock lock(*this);
        return _reports;
    }

private:
    std::vector<std::string> _reports;
};

// Sends the calls one letter each: 'o' a forwarded oneway, 't' a twoway
// (asynchronous, written before the next call), named by their place, "c0",
// "c1"...; returns the names.
std::vector<std::string>
send(const Ice::ObjectPrx& target, const std::string& calls, std::vector<Ice::AsyncResultPtr>& twoways)
{
    std::vector<std::string> names;
    std::vector<Ice::Byte> out;
    for(size_t i = 0; i < calls.size(); ++i)
    {
        names.push_back("c" + std::to_string(i));
        if(calls[i] == 'o')
        {
            IceForward::onewayForwarded(target)->ice_invoke(names.back(), Ice::Normal, encapsulated(), out);
        }
        else
        {
            twoways.push_back(target->begin_ice_invoke(names.back(), Ice::Normal, encapsulated()));
            twoways.back()->waitForSent();
        }
    }
    return names;
}

std::vector<std::string>
operationsOf(const std::vector<Request>& requests)
{
    std::vector<std::string> operations;
    for(const Request& r : requests)
    {
        operations.push_back(r.operation);
    }
    return operations;
}

class RouterTeardown : public ::testing::TestWithParam<TeardownCase>
{
};

}

TEST_P(RouterTeardown, SendsOnInOrderWhatTheProgramSentAndReportsTheOnewaysItCannot)
{
    const TeardownCase& k = GetParam();
    RecordingServer server;
    BlackHole hole;
    Ice::PropertyDict properties;
    properties["Ice.Override.CloseTimeout"] = std::to_string(k.blackHole ? shortBound : longBound);
    RoutedClient client(properties);
    IceUtil::Handle<OnewayReports> failures = new OnewayReports;
    client.router().setOnewayFailureHandler(failures);
    const Ice::ObjectPrx target =
        client.proxy(k.blackHole ? "hole:tcp -h 127.0.0.1 -p " + std::to_string(hole.port()) : server.proxy());

    // The worker waits for the server's first answer while the calls behind
    // its first one stay queued, until the teardown has begun.
    server.hold();
    std::vector<Ice::AsyncResultPtr> twoways;
    const std::vector<std::string> sent = send(target, k.calls, twoways);
    const auto start = std::chrono::steady_clock::now();
    std::thread teardown([&] { client.teardown(); });
    EXPECT_TRUE(client.log->waitFor("ice_ping", false)) << "the teardown did not wait for the loopback connection";
    server.activate();
    teardown.join();
    const auto took = std::chrono::steady_clock::now() - start;

    if(k.blackHole)
    {
        EXPECT_LT(took, std::chrono::milliseconds(shortBound) + 5s) << "the close bound did not hold";
        // Each oneway, in order; the twoway's caller hears of its own.
        const std::vector<std::string> oneways = onewaysOf(k, sent);
        const std::vector<std::string> reports = failures->reports();
        ASSERT_EQ(oneways.size(), reports.size());
        for(size_t i = 0; i < oneways.size(); ++i)
        {
            EXPECT_EQ(0u, reports[i].find(oneways[i] + ": " + teardownFailure + ": ")) << reports[i];
            EXPECT_EQ(std::string::npos, reports[i].find("forward/src")) << reports[i];
        }
        for(const Ice::AsyncResultPtr& r : twoways)
        {
            std::vector<Ice::Byte> out;
            EXPECT_THROW(target->end_ice_invoke(out, r), Ice::LocalException);
        }
    }
    else
    {
        EXPECT_EQ(sent, operationsOf(server.requests()));
        EXPECT_EQ(std::vector<std::string>(), failures->reports());
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, RouterTeardown, ::testing::ValuesIn(teardownCases()), teardownCaseName);

// The oneways are written to the loopback connection while the adapter's one
// dispatch thread is held: when the teardown begins, the router has not read
// them yet.
TEST(RouterTeardown, SendsOnTheOnewaysStillInTheLoopbackConnection)
{
    RecordingServer server;
    Ice::PropertyDict properties;
    properties["Ice.Override.CloseTimeout"] = std::to_string(longBound);
    IceUtil::Handle<HoldingLog> log = new HoldingLog;
    RoutedClient client(properties, log);
    const Ice::ObjectPrx target = client.proxy(server.proxy());

    Ice::AsyncResultPtr held = target->begin_ice_invoke("hold", Ice::Normal, encapsulated());
    ASSERT_TRUE(log->waitHolding());
    std::vector<Ice::AsyncResultPtr> twoways;
    std::vector<std::string> sent = send(target, std::string(20, 'o'), twoways);
    sent.insert(sent.begin(), "hold");

    std::thread teardown([&] { client.teardown(); });
    // The teardown has begun once it asks the adapter whether it has read everything.
    const bool asked = log->waitFor("ice_ping", false);
    log->open();
    teardown.join();
    ASSERT_TRUE(asked) << "the teardown did not wait for the loopback connection";
    EXPECT_EQ(sent, operationsOf(server.requests()));
}
