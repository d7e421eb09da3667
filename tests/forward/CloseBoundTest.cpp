// How long InProcessRouter::teardown lets a server take part in closing a
// connection: the close time-out the communicator's properties give, seen in
// how long the teardown takes against a peer that never answers the close.

#include <Encapsulated.h>
#include <Net.h>
#include <RecordingServer.h>
#include <Routed.h>

#include <IceForward/Forwarding.h>
#include <IceForward/InProcessRouter.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace
{

struct BoundCase
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> properties;
    // The close time-out in ms; held: one too long to wait for in a test
    // (60 s), or none, so the teardown waits until the peer goes.
    int bound;
    bool held;
};

void
PrintTo(const BoundCase& c, std::ostream* os)
{
    *os << c.name;
}

const BoundCase boundCases[] = {
    // Ice alone would wait 60 s, its endpoints' default time-out.
    {"None", {}, 1000, false},
    {"CloseTimeout", {{"Ice.Override.CloseTimeout", "300"}}, 300, false},
    {"CloseTimeoutBeforeTheOthers",
     {{"Ice.Override.CloseTimeout", "300"}, {"Ice.Override.Timeout", "60000"}, {"Ice.Default.Timeout", "60000"}},
     300, false},
    {"CloseTimeoutBeforeTheOthersLong",
     {{"Ice.Override.CloseTimeout", "60000"}, {"Ice.Override.Timeout", "300"}, {"Ice.Default.Timeout", "300"}},
     60000, true},
    {"OverrideTimeoutBeforeDefault", {{"Ice.Override.Timeout", "300"}, {"Ice.Default.Timeout", "60000"}}, 300, false},
    {"OverrideTimeoutBeforeDefaultLong", {{"Ice.Override.Timeout", "60000"}, {"Ice.Default.Timeout", "300"}}, 60000,
     true},
    {"DefaultTimeout", {{"Ice.Default.Timeout", "300"}}, 300, false},
    {"DefaultTimeoutLong", {{"Ice.Default.Timeout", "60000"}}, 60000, true},
    {"NegativeCloseTimeout", {{"Ice.Override.CloseTimeout", "-1"}, {"Ice.Default.Timeout", "300"}}, -1, true},
    {"NegativeDefaultTimeout", {{"Ice.Default.Timeout", "-1"}}, -1, true},
};

// Long enough to tell a held teardown from one bounded at 1 s, even on a
// loaded machine; a bounded one ends far sooner than that.
const auto heldFor = 3s;
const auto boundedWithin = 10s;

class CloseBound : public ::testing::TestWithParam<BoundCase>
{
};

}

TEST_P(CloseBound, TeardownWaitsForTheCloseAsLongAsTheBoundSays)
{
    const BoundCase& k = GetParam();
    InProcessRouter router(quietInitData(Ice::PropertyDict(k.properties.begin(), k.properties.end())));
    const Ice::CommunicatorPtr communicator = router.communicator();
    // Declared last, so gone first if the test stops early: a held teardown
    // in the router's destructor then ends.
    std::unique_ptr<SilentPeer> peer(new SilentPeer(true));

    // Forwarded oneway, so the worker's connection to the peer is up and
    // nothing waits on it but the close.
    Ice::Context oneway;
    oneway[IceForward::forwardContextKey] = IceForward::forwardOnewayValue;
    std::vector<Ice::Byte> out;
    communicator->stringToProxy("silent:tcp -h 127.0.0.1 -p " + std::to_string(peer->port()))
        ->ice_invoke("op", Ice::Normal, encapsulated(), out, oneway);
    ASSERT_EQ(1u, peer->accepted());

    // The peer goes once the teardown has shown it waits for it, or once it
    // has taken far longer than its bound: then a wrong bound fails the test
    // instead of stalling it.
    std::mutex mutex;
    std::condition_variable cond;
    bool returned = false;
    bool waitedForThePeer = false;
    std::thread releaser([&] {
        std::unique_lock<std::mutex> lock(mutex);
        waitedForThePeer = !cond.wait_for(lock, k.held ? heldFor : boundedWithin, [&] { return returned; });
        peer.reset();
    });
    const auto start = std::chrono::steady_clock::now();
    bounded("the teardown", [&] { router.teardown(); }, boundedWithin + heldFor + 10s);
    const auto took = std::chrono::steady_clock::now() - start;
    {
        std::lock_guard<std::mutex> lock(mutex);
        returned = true;
    }
    cond.notify_all();
    releaser.join();

    if(k.held)
    {
        EXPECT_TRUE(waitedForThePeer) << "the teardown did not wait for the peer";
    }
    else
    {
        // The peer got the whole bound, and no more than it.
        EXPECT_FALSE(waitedForThePeer) << "the teardown waited until the peer went";
        EXPECT_GE(took, std::chrono::milliseconds(k.bound) * 9 / 10);
    }
}

INSTANTIATE_TEST_SUITE_P(Properties, CloseBound, ::testing::ValuesIn(boundCases),
                         [](const ::testing::TestParamInfo<BoundCase>& info) { return info.param.name; });
