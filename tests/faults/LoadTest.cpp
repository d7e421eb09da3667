// Load through the real window and router, and a close with calls in every state.

#include <ClientRun.h>
#include <Faults.h>
#include <Invocations.h>
#include <Net.h>
#include <RecordingServer.h>

#include <Ice/Ice.h>

#include <QApplication>
#include <QDialog>

#include <gtest/gtest.h>

#include <iostream>
#include <IceForward/Forwarding.h>

using namespace std::chrono_literals;

namespace
{

// Sends n requests from the window, letting its event loop run now and then.
void
repeat(size_t n, const std::function<void()>& send)
{
    for(size_t i = 0; i < n; ++i)
    {
        send();
        if(i % 256 == 0)
        {
            QApplication::processEvents();
        }
    }
}

// Sends n requests, waits for all of them and returns how many arrived,
// leaving the server's record empty.
size_t
sendRound(RecordingServer& server, size_t n, const std::function<void()>& send)
{
    repeat(n, send);
    server.waitFor(n, 300s);
    pump(500ms);
    size_t arrived = server.count();
    server.clear();
    return arrived;
}

// After a warm-up round, a second round of n requests, all answered, may
// leave behind far less than one request's worth of memory each.
void
expectNoGrowth(size_t before, size_t after, size_t n)
{
    size_t growth = after > before ? after - before : 0;
    std::cout << "[ measured ] heap growth over " << n << " requests: " << growth << " bytes" << std::endl;
    EXPECT_LT(growth, 32 * n + 256 * 1024);
}

void
tick(QDialog* dlg)
{
    // The "Send Oneway" timer's slot, without waiting 100 ms per tick.
    QMetaObject::invokeMethod(dlg, "timeout", Qt::DirectConnection);
}

}

TEST(Load, HelloBurstAgainstSlowServerLosesNothingAndDoesNotGrow)
{
    const size_t n = scaled(10000);
    RecordingServer server;
    server.setDelay(20ms);
    size_t first = 0, second = 0, before = 0, after = 0;
    ClientRun run = runClientWith(ClientSetup(shippedConfig(server.proxy()), [&](QDialog* dlg) {
        repeat(n, [&] { click(dlg, "Hello"); });
        server.waitFor(n, 300s);
        settledHeap();
        first = server.count();
        server.clear();
        before = settledHeap();

        second = sendRound(server, n, [&] { click(dlg, "Hello"); });
        after = settledHeap();
    }), faultWatchdog);
    EXPECT_EQ(n, first);
    EXPECT_EQ(n, second);
    EXPECT_TRUE(run.boxes.empty()) << run.boxes[0].text.toStdString();
    EXPECT_EQ(0, run.status);
    expectNoGrowth(before, after, n);
}

TEST(Load, ForwardedOnewaysAllArriveAndDoNotGrow)
{
    const size_t n = scaled(200000) / 2;
    RecordingServer server;
    size_t first = 0, second = 0, before = 0, after = 0;
    bool oneway = true;
    ClientRun run = runClientWith(ClientSetup(shippedConfig(server.proxy()), [&](QDialog* dlg) {
        repeat(n, [&] { tick(dlg); });
        server.waitFor(n, 300s);
        pump(500ms);
        first = server.count();
        for(const Request& r : server.requests())
        {
            oneway = oneway && r.oneway;
        }
        server.clear();
        before = settledHeap();

        second = sendRound(server, n, [&] { tick(dlg); });
        after = settledHeap();
    }), faultWatchdog);
    EXPECT_EQ(n, first);
    EXPECT_EQ(n, second);
    EXPECT_TRUE(oneway);
    EXPECT_TRUE(run.boxes.empty()) << run.boxes[0].text.toStdString();
    EXPECT_EQ(0, run.status);
    expectNoGrowth(before, after, n);
}

// At the close, calls are held by the server, replies are on their way back,
// and calls wait in the router for a black hole's connect (sent there through
// the router by the client's own communicator), which holds up none of the
// server's.
TEST(Load, ClosedWithCallsInEveryState)
{
    RecordingServer server;
    BlackHole hole;
    size_t reachedBeforeQueued = 0, reachedAfterQueued = 0;
    ClientSetup setup(shippedConfig(server.proxy()), [&](QDialog* dlg) {
        server.setReply(RecordingServer::Never);
        repeat(50, [&] { click(dlg, "Hello"); });
        ASSERT_TRUE(server.waitFor(50, 30s));

        server.setReply(RecordingServer::Ok);
        server.setDelay(300ms);
        repeat(50, [&] { click(dlg, "Hello"); });
        ASSERT_TRUE(server.waitFor(100, 30s));

        const Ice::CommunicatorPtr own = clientCommunicator();
        ASSERT_TRUE(own);
        const Ice::ObjectPrx blackHole = IceForward::onewayForwarded(
            own->stringToProxy("blackhole:tcp -h 127.0.0.1 -p " + std::to_string(hole.port())));
        repeat(10, [&] { blackHole->ice_ping(); });

        reachedBeforeQueued = server.count();
        repeat(50, [&] { click(dlg, "Hello"); });
        ASSERT_TRUE(server.waitFor(150, 30s)) << "the server's calls waited behind the black hole's";
        reachedAfterQueued = server.count();
    });
    ClientRun run = runClientWith(setup, faultWatchdog);
    EXPECT_EQ(100u, reachedBeforeQueued);
    EXPECT_EQ(150u, reachedAfterQueued);
    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_LT(run.closeToExit, std::chrono::milliseconds(30s));
    std::cout << "[ measured ] close with calls in every state: " << run.closeToExit.count() << " ms" << std::endl;
}
