// The server fails in the ways a network can while the real client runs.

#include <CaseName.h>
#include <ClientRun.h>
#include <Faults.h>
#include <Net.h>
#include <RecordingServer.h>

#include <QDialog>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <tuple>

using namespace std::chrono_literals;

namespace
{

// Ice's defaults would hold the exit for a 60 s close time-out or two 60 s
// connects; this catches that, with room for a slow sanitizer build.
const std::chrono::milliseconds promptExit = 30s;

void
note(const std::string& what, std::chrono::milliseconds t)
{
    std::cout << "[ measured ] " << what << ": " << t.count() << " ms" << std::endl;
}

// The shipped config with Hello at this port on 127.0.0.1.
std::string
configAt(int port)
{
    return shippedConfig("hello:tcp -h 127.0.0.1 -p " + std::to_string(port));
}

// The exit must be prompt both ways.
struct Config
{
    const char* name;
    std::string (*at)(int port);
};
const Config configs[] = {{"shipped", configAt}, {"bare", bareConfigAt}};

void
PrintTo(const Config& c, std::ostream* os)
{
    *os << c.name;
}

bool
anyBoxMentions(const std::vector<Box>& boxes, const QString& text)
{
    for(const Box& b : boxes)
    {
        if(b.title == "Error" && b.text.contains(text))
        {
            return true;
        }
    }
    return false;
}

}

TEST(ServerFaults, KilledWithCallsOutstandingFailureShownAtNextClick)
{
    ChildServer server;
    size_t boxesBeforeClick = 0;
    bool allArrived = false, allFailed = false;
    ClientRun run = runClientWith(ClientSetup(configAt(server.port()), [&](QDialog* dlg) {
        for(int i = 0; i < 20; ++i)
        {
            click(dlg, "Hello");
        }
        allArrived = server.waitForReceived(20, 20s);
        server.kill();
        // The failures arrive on middleware threads and show nothing by
        // themselves; sayHello is idempotent, so the middleware retries it
        // once and the refused reconnect is what arrives.
        allFailed = waitForReplies(30s);
        boxesBeforeClick = boxesSoFar() + (findHelloDialog() ? 0 : 1);
        click(dlg, "Hello");
    }), faultWatchdog);
    EXPECT_TRUE(allArrived);
    EXPECT_TRUE(allFailed);
    EXPECT_EQ(0u, boxesBeforeClick);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ("Error", run.boxes[0].title);
    EXPECT_TRUE(run.boxes[0].text.contains("ConnectionLost") || run.boxes[0].text.contains("ConnectionRefused"))
        << run.boxes[0].text.toStdString();
    EXPECT_EQ(0, run.status);
}

// A server that takes requests and never answers, then the window is closed.
TEST(ServerFaults, ClosedWhileLiveServerHoldsManyCalls)
{
    RecordingServer server;
    server.setReply(RecordingServer::Never);
    bool allArrived = false;
    ClientRun run = runClientWith(ClientSetup(shippedConfig(server.proxy()), [&](QDialog* dlg) {
        for(int i = 0; i < 500; ++i)
        {
            click(dlg, "Hello");
        }
        allArrived = server.waitFor(500, 30s);
    }), faultWatchdog);
    EXPECT_TRUE(allArrived);
    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_LT(run.closeToExit, promptExit);
    note("close with 500 calls held by a live server", run.closeToExit);
}

// Peers that accept the connection and never read: with validation the
// requests are written and the close waits on the peer; without it the
// connection never becomes usable. With a full receive side the sends back up
// until the worker's oneway send blocks, and the close waits behind them.
struct Silence
{
    const char* name;
    bool validate;
    int receiveBuffer; // 0: the system's
    int hellos;
    bool ticking;
    const char* extraConfig;
};

const Silence silences[] = {
    {"validated", true, 0, 500, true, ""},
    // No ticks: with the shipped connect time-out, a tick would report the
    // Hellos' failure in a box.
    {"unvalidated", false, 0, 500, false, ""},
    // A small send buffer, so a few thousand requests fill it; not a time-out.
    {"full", true, 1, 3000, true, "Ice.TCP.SndSize=16384\n"},
};

void
PrintTo(const Silence& s, std::ostream* os)
{
    *os << s.name;
}

class SilentPeers : public ::testing::TestWithParam<std::tuple<Silence, Config>>
{
};

TEST_P(SilentPeers, ClosedWithCallsOutstandingExitsPromptly)
{
    const Silence& silence = std::get<0>(GetParam());
    const Config& config = std::get<1>(GetParam());
    SilentPeer peer(silence.validate, silence.receiveBuffer);
    ClientRun run = runClientWith(ClientSetup(config.at(peer.port()) + silence.extraConfig, [&](QDialog* dlg) {
        for(int i = 0; i < silence.hellos; ++i)
        {
            click(dlg, "Hello");
        }
        EXPECT_TRUE(waitUntil([&] { return peer.accepted() > 0; }, 20s));
        if(silence.ticking)
        {
            click(dlg, "Send Oneway");
        }
        pump(500ms);
    }), faultWatchdog);
    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(0, run.threadsLeft);
    EXPECT_LT(run.closeToExit, promptExit);
    note(std::string("close, peer ") + silence.name + ", " + config.name + " config", run.closeToExit);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SilentPeers, ::testing::Combine(::testing::ValuesIn(silences), ::testing::ValuesIn(configs)),
                         [](const ::testing::TestParamInfo<SilentPeers::ParamType>& info) {
                             return camelCase(std::get<0>(info.param).name) + camelCase(std::get<1>(info.param).name);
                         });

// The worker sits in a synchronous oneway send whose connect never completes,
// with more oneways and Hellos queued behind it.
class BlackHoleExit : public ::testing::TestWithParam<Config>
{
};

TEST_P(BlackHoleExit, ClosedWhileWorkerBlockedInOnewayExitsPromptly)
{
    BlackHole hole;
    ClientRun run = runClientWith(ClientSetup(GetParam().at(hole.port()), [&](QDialog* dlg) {
        click(dlg, "Send Oneway");
        pump(500ms);
        for(int i = 0; i < 5; ++i)
        {
            click(dlg, "Hello");
        }
        pump(300ms);
    }), faultWatchdog);
    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(0, run.threadsLeft);
    EXPECT_LT(run.closeToExit, promptExit);
    note(std::string("close, worker in a oneway to a black hole, ") + GetParam().name + " config", run.closeToExit);
}

INSTANTIATE_TEST_SUITE_P(Configs, BlackHoleExit, ::testing::ValuesIn(configs),
                         [](const ::testing::TestParamInfo<Config>& info) { return camelCase(info.param.name); });

struct Unreachable
{
    const char* name;
    const char* failure;  // in the "Error" box
    const char* sentence; // before it there
    // Oneway ticks meanwhile. Not against the black hole: each queued tick
    // holds the single worker for a whole connect time-out, so a Hello
    // queued behind them would wait without bound.
    bool ticking;
};

class UnreachableServers : public ::testing::TestWithParam<Unreachable>
{
};

// The window keeps handling clicks and ticks while the connect fails, and
// the failure comes up in the "Error" box at a click after it arrived.
TEST_P(UnreachableServers, WindowStaysResponsiveAndFailureIsReported)
{
    BlackHole hole;
    RefusedPort refused;
    int port = std::string(GetParam().name) == "refused" ? refused.port() : hole.port();
    qint64 slowestClick = 0;
    ClientRun run = runClientWith(ClientSetup(configAt(port), [&](QDialog* dlg) {
        if(GetParam().ticking)
        {
            click(dlg, "Send Oneway");
        }
        QElapsedTimer clock;
        clock.start();
        while(findHelloDialog() && clock.elapsed() < 60000)
        {
            QElapsedTimer one;
            one.start();
            size_t before = boxesSoFar();
            click(dlg, "Hello");
            if(findHelloDialog() && boxesSoFar() == before)
            {
                slowestClick = std::max(slowestClick, one.elapsed());
            }
            pump(200ms);
        }
    }), faultWatchdog);
    EXPECT_FALSE(findHelloDialog());
    EXPECT_TRUE(anyBoxMentions(run.boxes, GetParam().failure))
        << (run.boxes.empty() ? std::string("no box") : run.boxes[0].text.toStdString());
    const QString sentence = QString("The server at 127.0.0.1:%1 %2\n\n").arg(port).arg(GetParam().sentence);
    EXPECT_TRUE(anyBoxMentions(run.boxes, sentence))
        << (run.boxes.empty() ? std::string("no box") : run.boxes[0].text.toStdString());
    // A click that waited on the network would take the whole connect time-out.
    EXPECT_LT(slowestClick, 1000);
    EXPECT_EQ(0, run.status);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnreachableServers,
                         ::testing::Values(Unreachable{"refused", "ConnectionRefused", "refused the connection.", true},
                                           Unreachable{"blackhole", "ConnectTimeout",
                                                       "did not accept the connection in time.", false}),
                         [](const ::testing::TestParamInfo<Unreachable>& info) { return camelCase(info.param.name); });
