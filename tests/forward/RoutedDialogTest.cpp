// The real window on a proxy routed through the real router.

#include <ClientRun.h>
#include <Gui.h>
#include <HelloDlg.h>
#include <Net.h>
#include <RecordingServer.h>
#include <Routed.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

TEST(RoutedDialog, UserExceptionOfTheServerShowsAsUnknownUserException)
{
    RecordingServer server;
    server.setReply(RecordingServer::UserException);
    // Reply callbacks point at the dialog until the communicator is gone.
    std::unique_ptr<HelloDlg> dlg;
    RoutedClient client;
    dlg.reset(new HelloDlg(Demo::HelloPrx::uncheckedCast(client.proxy(server.proxy()))));
    dlg->show();

    BoxWatcher watcher;
    QPushButton* hello = findButton(dlg.get(), "Hello");
    // The failure shows at the click after its reply came back.
    EXPECT_TRUE(waitUntil([&] {
        if(watcher.boxes.empty() && dlg->isVisible())
        {
            hello->click();
            pump(20ms);
        }
        return !watcher.boxes.empty();
    }));
    ASSERT_EQ(1u, watcher.boxes.size());
    EXPECT_EQ("Error", watcher.boxes[0].title);
    EXPECT_TRUE(watcher.boxes[0].text.contains("Ice::UnknownUserException")) << watcher.boxes[0].text.toStdString();
    EXPECT_TRUE(watcher.boxes[0].text.contains("Test::Boom")) << watcher.boxes[0].text.toStdString();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ("sayHello", server.requests().at(0).operation);
}

TEST(RoutedDialog, ClicksAndTicksReachTheServerFromTheForwardersWorker)
{
    RecordingServer server;
    std::unique_ptr<HelloDlg> dlg;
    RoutedClient client;
    const InvocationLogPtr log = client.log;
    dlg.reset(new HelloDlg(Demo::HelloPrx::uncheckedCast(client.proxy(server.proxy()))));
    dlg->show();
    const pid_t gui = currentTid();

    findButton(dlg.get(), "Hello")->click();
    ASSERT_TRUE(waitUntil([&] { return server.count() >= 1; }));
    QPushButton* oneway = findButton(dlg.get(), "Send Oneway");
    oneway->click();
    EXPECT_TRUE(waitUntil([&] { return server.count() >= 3; }));
    oneway->click();
    // Every request the window made arrives, and nothing more.
    const size_t made = log->find("sayHello", true).size();
    EXPECT_TRUE(waitUntil([&] { return server.count() >= made; }));
    pump(100ms);

    std::vector<Request> requests = server.requests();
    ASSERT_EQ(made, requests.size());
    ASSERT_GE(requests.size(), 3u);
    EXPECT_FALSE(requests[0].oneway);
    EXPECT_TRUE(requests.back().oneway);

    // The window's thread only talks to the router...
    std::vector<Invocation> fromWindow = log->find("sayHello", true);
    ASSERT_EQ(requests.size(), fromWindow.size());
    for(const Invocation& i : fromWindow)
    {
        EXPECT_EQ(gui, i.tid);
    }
    // ...and one other thread sends every request on to the server.
    std::vector<Invocation> toServer = log->find("sayHello", false);
    ASSERT_EQ(requests.size(), toServer.size());
    const pid_t worker = toServer.front().tid;
    EXPECT_NE(gui, worker);
    for(const Invocation& i : toServer)
    {
        EXPECT_EQ(worker, i.tid);
        EXPECT_EQ("hello", i.id.name);
    }
    EXPECT_FALSE(toServer.front().oneway);
    EXPECT_TRUE(toServer.back().oneway);

    // Each call of the window, and each call the middleware made on the
    // router for it, crossed the loopback connection to the adapter
    // "forward": none was dispatched in-process without a connection.
    const int forwardPort = Ice::TCPEndpointInfoPtr::dynamicCast(
        client.routerProxy()->ice_getEndpoints().at(0)->getInfo())->port;
    std::vector<Invocation> routerCalls = log->find("getClientProxy", false);
    const std::vector<Invocation> additions = log->find("addProxies", false);
    ASSERT_FALSE(routerCalls.empty());
    ASSERT_FALSE(additions.empty());
    routerCalls.insert(routerCalls.end(), additions.begin(), additions.end());
    routerCalls.insert(routerCalls.end(), fromWindow.begin(), fromWindow.end());
    for(const Invocation& i : routerCalls)
    {
        EXPECT_FALSE(i.collocated) << i.operation;
        EXPECT_EQ(forwardPort, i.port) << i.operation;
    }

    // That thread is the forwarder's worker: it ends with the router.
    client.destroyRouter();
    EXPECT_TRUE(waitGone(worker));
}

TEST(RoutedDialog, ServerThatNeverAcceptsDoesNotHoldUpTheWindow)
{
    BlackHole hole;
    int clicks = 0, ticks = 0;
    qint64 slowestClick = 0, slowestEvents = 0;

    auto timedClick = [&](QDialog* dlg, const char* text) {
        QPushButton* button = findButton(dlg, text);
        ASSERT_TRUE(button);
        QElapsedTimer clock;
        clock.start();
        button->click();
        slowestClick = std::max(slowestClick, clock.elapsed());
        ++clicks;
    };
    auto timedEvents = [&](std::chrono::milliseconds duration) {
        QElapsedTimer total;
        total.start();
        while(total.elapsed() < duration.count())
        {
            QElapsedTimer clock;
            clock.start();
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            slowestEvents = std::max(slowestEvents, clock.elapsed());
            QThread::msleep(1);
        }
    };

    const std::string config = bareConfigAt(hole.port()) + "Ice.Override.ConnectTimeout=3000\nIce.RetryIntervals=-1\n";
    ClientRun run = runClientWith(ClientSetup(config, [&](QDialog* dlg) {
        QTimer* timer = dlg->findChild<QTimer*>();
        ASSERT_TRUE(timer);
        QObject::connect(timer, &QTimer::timeout, [&] { ++ticks; });
        for(int i = 0; i < 5; ++i)
        {
            timedClick(dlg, "Hello");
            timedEvents(50ms);
        }
        timedClick(dlg, "Send Oneway");
        timedEvents(1000ms);
        timedClick(dlg, "Send Oneway");
        timedClick(dlg, "Shutdown");
    }), 120s);

    EXPECT_TRUE(run.dialogShown);
    EXPECT_EQ(8, clicks);
    EXPECT_GE(ticks, 3);
    EXPECT_LT(slowestClick, 500) << "a click waited on the server";
    EXPECT_LT(slowestEvents, 500) << "a tick waited on the server";
    EXPECT_EQ(0, run.status);
    EXPECT_LT(run.closeToExit, 30s);
}
