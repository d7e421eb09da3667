// The real client against a recording server: what each button sends, and
// how failures from the reply callbacks reach the user.

#include <ClientRun.h>
#include <Encapsulated.h>
#include <HelloDlg.h>
#include <Net.h>
#include <RecordingServer.h>

#include <Ice/Ice.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QKeySequence>
#include <QLayout>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

#include <malloc.h>
#include <IceForward/Forwarding.h>

using namespace std::chrono_literals;

namespace
{

std::string
config(const RecordingServer& server)
{
    return "Hello.Proxy=" + server.proxy() + "\n";
}

// What the middleware makes of this button's call when it is made directly,
// without the client: the box must show exactly that.
QString
directFailure(const std::string& proxy, const std::string& button)
{
    Ice::CommunicatorHolder ich(Ice::initialize());
    Demo::HelloPrx hello = Demo::HelloPrx::uncheckedCast(ich->stringToProxy(proxy));
    try
    {
        if(button == "Shutdown")
        {
            hello->shutdown();
        }
        else if(button == "Hello")
        {
            hello->sayHello(0);
        }
        else
        {
            Demo::HelloPrx::uncheckedCast(hello->ice_oneway())->sayHello(0);
        }
    }
    catch(const Ice::Exception& ex)
    {
        return printed(ex);
    }
    return "(no failure)";
}

// Requests that reach the server after a short grace, once none should.
size_t
strays(const RecordingServer& server, size_t expected)
{
    pump(300ms);
    const size_t arrived = server.count();
    return arrived > expected ? arrived - expected : 0;
}

}

TEST(Dialog, ButtonsTopToBottom)
{
    RecordingServer server;
    std::vector<QString> order;
    bool onewayCheckable = false;
    bool onewayChecked = true;
    ClientRun run = runClientWith(ClientSetup(config(server), [&](QDialog* dlg) {
        QLayout* layout = dlg->layout();
        ASSERT_NE(nullptr, layout);
        for(int i = 0; i < layout->count(); ++i)
        {
            if(QPushButton* b = qobject_cast<QPushButton*>(layout->itemAt(i)->widget()))
            {
                order.push_back(shownText(b->text()));
            }
        }
        QPushButton* oneway = findButton(dlg, "Send Oneway");
        ASSERT_NE(nullptr, oneway);
        onewayCheckable = oneway->isCheckable();
        onewayChecked = oneway->isChecked();
    }));
    EXPECT_EQ((std::vector<QString>{"Hello", "Send Oneway", "Shutdown"}), order);
    EXPECT_TRUE(onewayCheckable);
    EXPECT_FALSE(onewayChecked);
    EXPECT_EQ(0u, server.count());
    EXPECT_EQ(0, run.status);
}

// The window keeps the layout's size, wide enough for its title in the title
// bar; the buttons share one shape, wider than tall, and keep it when the
// window manager asks for another size. Alt with a letter clicks each.
TEST(Dialog, FitsItsTitleAndKeepsItsButtonsShape)
{
    RecordingServer server;
    ClientRun run = runClientWith(ClientSetup(config(server), [&](QDialog* dlg) {
        const QFontMetrics metrics = dlg->fontMetrics();
        EXPECT_GE(dlg->width(), metrics.horizontalAdvance(dlg->windowTitle()) + 8 * metrics.height());
        EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize());

        const QList<QPushButton*> buttons = dlg->findChildren<QPushButton*>();
        ASSERT_EQ(3, buttons.size());
        const QSize shape = buttons[0]->size();
        EXPECT_GE(shape.width(), 4 * shape.height());
        EXPECT_GE(shape.height(), metrics.height() * 3 / 2);

        dlg->resize(dlg->width() * 3, dlg->height() * 3);
        pump(100ms);
        EXPECT_EQ(dlg->minimumSize(), dlg->size());
        for(QPushButton* b : buttons)
        {
            EXPECT_EQ(shape, b->size()) << b->text().toStdString();
        }

        std::map<QString, QKeySequence> mnemonics;
        for(QPushButton* b : buttons)
        {
            mnemonics[shownText(b->text())] = QKeySequence::mnemonic(b->text());
        }
        EXPECT_EQ((std::map<QString, QKeySequence>{{"Hello", QKeySequence(Qt::ALT | Qt::Key_H)},
                                                    {"Send Oneway", QKeySequence(Qt::ALT | Qt::Key_O)},
                                                    {"Shutdown", QKeySequence(Qt::ALT | Qt::Key_S)}}),
                  mnemonics);
    }));
    EXPECT_TRUE(run.dialogShown);
    EXPECT_EQ(0u, server.count());
}

TEST(Dialog, HelloSendsOneIdempotentSayHelloOfZero)
{
    RecordingServer server;
    size_t afterFirst = 0;
    bool secondArrived = false;
    ClientRun run = runClientWith(ClientSetup(config(server), [&](QDialog* dlg) {
        click(dlg, "Hello");
        ASSERT_TRUE(server.waitFor(1));
        ASSERT_TRUE(waitForReplies());
        afterFirst = server.count();
        // A successful reply leaves nothing pending: the next click sends again.
        click(dlg, "Hello");
        secondArrived = server.waitFor(2);
    }));

    EXPECT_EQ(1u, afterFirst);
    EXPECT_TRUE(secondArrived);
    std::vector<Request> requests = server.requests();
    ASSERT_EQ(2u, requests.size());
    for(const Request& r : requests)
    {
        EXPECT_EQ("hello", r.id.name);
        EXPECT_EQ("", r.id.category);
        EXPECT_EQ("", r.facet);
        EXPECT_EQ("sayHello", r.operation);
        EXPECT_EQ(Ice::Idempotent, r.mode);
        EXPECT_EQ(encapsulated(Ice::Int(0)), r.inParams);
        EXPECT_TRUE(r.ctx.empty());
        EXPECT_FALSE(r.oneway);
    }
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(0, run.status);
}

TEST(Dialog, SendOnewayTicksWhileChecked)
{
    RecordingServer server;
    size_t beforeCheck = 99, ticks = 0, ticksAtUncheck = 0, stray = 99;
    qint64 checkedFor = 0;
    bool allArrived = false;
    ClientRun run = runClientWith(ClientSetup(config(server), [&](QDialog* dlg) {
        QTimer* timer = dlg->findChild<QTimer*>();
        ASSERT_TRUE(timer);
        QObject::connect(timer, &QTimer::timeout, [&] { ++ticks; });
        beforeCheck = strays(server, 0);
        click(dlg, "Send Oneway");
        QElapsedTimer checked;
        checked.start();
        ASSERT_TRUE(waitUntil([&] { return server.count() >= 5; }));
        click(dlg, "Send Oneway");
        checkedFor = checked.elapsed();
        ticksAtUncheck = ticks;
        allArrived = waitUntil([&] { return server.count() >= ticksAtUncheck; });
        stray = strays(server, ticksAtUncheck);
    }));

    EXPECT_EQ(0u, beforeCheck);
    EXPECT_TRUE(allArrived);
    EXPECT_EQ(0u, stray) << "requests kept coming after unchecking";
    EXPECT_EQ(ticksAtUncheck, ticks) << "ticks went on after unchecking";
    // One tick per 100 ms at the most (Qt may fire a timer 5% early); a
    // loaded machine makes fewer, never more.
    EXPECT_LE(ticksAtUncheck, static_cast<size_t>(checkedFor / 95 + 1));

    for(const Request& r : server.requests())
    {
        EXPECT_EQ("hello", r.id.name);
        EXPECT_EQ("sayHello", r.operation);
        EXPECT_EQ(Ice::Idempotent, r.mode);
        EXPECT_EQ(encapsulated(Ice::Int(0)), r.inParams);
        EXPECT_EQ((Ice::Context{{IceForward::forwardContextKey, IceForward::forwardOnewayValue}}), r.ctx);
        EXPECT_TRUE(r.oneway);
    }
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(0, run.status);
}

TEST(Dialog, ShutdownSendsOneShutdownAndTheDialogStays)
{
    RecordingServer server;
    bool stillOpen = false;
    bool helloArrived = false;
    ClientRun run = runClientWith(ClientSetup(config(server), [&](QDialog* dlg) {
        click(dlg, "Shutdown");
        ASSERT_TRUE(server.waitFor(1));
        ASSERT_TRUE(waitForReplies());
        stillOpen = findHelloDialog() == dlg;
        click(dlg, "Hello");
        helloArrived = server.waitFor(2);
    }));

    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(helloArrived);
    std::vector<Request> requests = server.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("hello", requests[0].id.name);
    EXPECT_EQ("shutdown", requests[0].operation);
    EXPECT_EQ(Ice::Normal, requests[0].mode);
    EXPECT_EQ(encapsulated(), requests[0].inParams);
    EXPECT_TRUE(requests[0].ctx.empty());
    EXPECT_FALSE(requests[0].oneway);
    EXPECT_EQ("sayHello", requests[1].operation);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(0, run.status);
}

namespace
{

struct Reported
{
    const char* name;
    const char* failing; // the button whose call fails
    const char* reporter; // the button whose activation reports it
};

void
PrintTo(const Reported& c, std::ostream* os)
{
    *os << c.name;
}

class FailureReports : public ::testing::TestWithParam<Reported>
{
};

}

// The server answers with a user exception no operation declares.
TEST_P(FailureReports, ShownAtNextActivationThenDialogCloses)
{
    const Reported& c = GetParam();
    RecordingServer server;
    server.setReply(RecordingServer::UserException);
    size_t boxesBefore = 99;
    bool openBefore = false;
    size_t boxesAtToggle = 99;
    bool closed = false;
    ClientRun run = runClientWith(ClientSetup(config(server), [&](QDialog* dlg) {
        click(dlg, c.failing);
        ASSERT_TRUE(server.waitFor(1));
        ASSERT_TRUE(waitForReplies());
        boxesBefore = boxesSoFar();
        openBefore = findHelloDialog() == dlg;
        click(dlg, c.reporter);
        if(std::string(c.reporter) == "Send Oneway")
        {
            // The toggle only starts the timer; the first tick reports.
            boxesAtToggle = boxesSoFar();
        }
        closed = waitUntil([] { return findHelloDialog() == nullptr; }, 30s);
    }));

    EXPECT_EQ(0u, boxesBefore) << "a failure was shown before the next activation";
    EXPECT_TRUE(openBefore);
    if(std::string(c.reporter) == "Send Oneway")
    {
        EXPECT_EQ(0u, boxesAtToggle);
    }
    EXPECT_TRUE(closed);
    // The reporting activation sends nothing.
    EXPECT_EQ(1u, server.count());
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ("Error", run.boxes[0].title);
    EXPECT_TRUE(run.boxes[0].text.contains("UnknownUserException")) << run.boxes[0].text.toStdString();
    EXPECT_TRUE(run.boxes[0].text.contains("::Test::Boom")) << run.boxes[0].text.toStdString();
    // What failed in plain words, then exactly what a direct call prints.
    EXPECT_EQ("The server at 127.0.0.1:" + QString::number(server.port()) + " answered with the error Test::Boom.\n\n" +
                  directFailure(server.proxy(), c.failing),
              run.boxes[0].text);
    EXPECT_EQ(0, run.status);
}

INSTANTIATE_TEST_SUITE_P(Buttons, FailureReports, ::testing::Values(
    Reported{"HelloThenHello", "Hello", "Hello"},
    Reported{"HelloThenShutdown", "Hello", "Shutdown"},
    Reported{"HelloThenTick", "Hello", "Send Oneway"},
    Reported{"ShutdownThenHello", "Shutdown", "Hello"},
    Reported{"ShutdownThenTick", "Shutdown", "Send Oneway"}),
    [](const ::testing::TestParamInfo<Reported>& info) { return std::string(info.param.name); });

TEST(Dialog, SeveralFailuresGiveOneBox)
{
    RecordingServer server;
    server.setReply(RecordingServer::UserException);
    ClientRun run = runClientWith(ClientSetup(config(server), [&](QDialog* dlg) {
        for(int i = 0; i < 3; ++i)
        {
            click(dlg, "Hello");
        }
        ASSERT_TRUE(server.waitFor(3));
        ASSERT_TRUE(waitForReplies());
        click(dlg, "Hello");
    }));
    EXPECT_EQ(3u, server.count());
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ("Error", run.boxes[0].title);
    EXPECT_TRUE(run.boxes[0].text.contains("UnknownUserException")) << run.boxes[0].text.toStdString();
    EXPECT_EQ(0, run.status);
}

// Failures handed over from other threads, each gone before the next: the
// report shows a copy of the last one, whole and of its own type.
TEST(Dialog, LastFailureWinsAndIsShownWhole)
{
    RecordingServer server;
    Ice::CommunicatorHolder ich(Ice::initialize());
    HelloDlg dlg(Demo::HelloPrx::uncheckedCast(ich->stringToProxy(server.proxy())));
    dlg.show();
    ASSERT_TRUE(waitUntil([&] { return findHelloDialog() == &dlg; }));

    QString last;
    auto deliver = [&](auto make) {
        std::thread([&] {
            auto ex = make();
            last = printed(ex);
            dlg.setException(ex);
        }).join();
    };
    deliver([] { return Ice::TimeoutException(__FILE__, __LINE__); });
    deliver([] { return Ice::UnknownUserException(__FILE__, __LINE__, "::Test::Boom"); });
    deliver([] { return Ice::ConnectionRefusedException(__FILE__, __LINE__, 111); });

    BoxWatcher watcher;
    pump(200ms);
    EXPECT_TRUE(watcher.boxes.empty()) << "shown before any activation";
    findButton(&dlg, "Hello")->click();
    EXPECT_TRUE(waitUntil([&] { return !watcher.boxes.empty(); }));
    pump(200ms);

    ASSERT_EQ(1u, watcher.boxes.size());
    EXPECT_EQ("Error", watcher.boxes[0].title);
    EXPECT_EQ("The server at 127.0.0.1:" + QString::number(server.port()) + " refused the connection.\n\n" + last,
              watcher.boxes[0].text);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(QDialog::Rejected, dlg.result());
    EXPECT_EQ(0u, server.count());
}

// Calls still outstanding when the window closes fail while the middleware
// shuts down; those failures must reach neither a destroyed dialog nor a box.
TEST(Teardown, LateFailuresAreDropped)
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Freed memory filled with junk: a callback reaching a destroyed dialog
    // often fails on its mutex then, and the middleware says so on stderr;
    // the instrumented runs catch every such access.
    mallopt(M_PERTURB, 0x5a);
#endif
    RecordingServer server;
    server.setReply(RecordingServer::Never);
    bool allArrived = false;
    ClientSetup setup(config(server), [&](QDialog* dlg) {
        for(int i = 0; i < 5; ++i)
        {
            click(dlg, "Hello");
            click(dlg, "Shutdown");
        }
        allArrived = server.waitFor(10);
    });
    setup.captureErrors = true;
    ClientRun run = runClientWith(setup);
    mallopt(M_PERTURB, 0);

    EXPECT_TRUE(allArrived);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(std::string::npos, run.errors.find("raised by AMI callback"));
    EXPECT_EQ(0, run.threadsLeft);
}

namespace
{

enum class BoxOpenedBy
{
    FirstTick,          // checked once the failure is pending
    TickWhileSending,   // checked before the failing call
    ClickWhileTicking   // checked, then "Hello" before any tick
};

void
PrintTo(BoxOpenedBy by, std::ostream* os)
{
    *os << static_cast<int>(by);
}

class TicksDuringBox : public ::testing::TestWithParam<BoxOpenedBy>
{
};

}

// Ticks go on while the "Error" box is open; they must not open more boxes.
TEST_P(TicksDuringBox, OneBoxThenTheDialogCloses)
{
    const BoxOpenedBy by = GetParam();
    RecordingServer server;
    bool closed = false;
    ClientSetup setup(config(server), [&](QDialog* dlg) {
        if(by == BoxOpenedBy::TickWhileSending)
        {
            click(dlg, "Send Oneway");
            // Ticks need the event loop: wait while running it.
            ASSERT_TRUE(waitUntil([&] { return server.count() >= 2; }));
        }
        server.setReply(RecordingServer::UserException);
        click(dlg, "Hello");
        if(by != BoxOpenedBy::TickWhileSending)
        {
            ASSERT_TRUE(server.waitFor(1));
            ASSERT_TRUE(waitForReplies());
            click(dlg, "Send Oneway");
        }
        if(by == BoxOpenedBy::ClickWhileTicking)
        {
            click(dlg, "Hello");
        }
        closed = waitUntil([] { return findHelloDialog() == nullptr; }, 30s);
        // A box opened by a tick holds back that timer's ticks until it
        // closes, so a timer left running would only tick again now, each
        // tick with a box of its own.
        pump(500ms);
    });
    setup.dismissAfter = 800ms;
    ClientRun run = runClientWith(setup);

    EXPECT_TRUE(closed);
    EXPECT_EQ(1, run.mostOpen);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ("Error", run.boxes[0].title);
    EXPECT_TRUE(run.boxes[0].text.contains("UnknownUserException")) << run.boxes[0].text.toStdString();
    EXPECT_EQ(0, run.status);
}

INSTANTIATE_TEST_SUITE_P(Oneway, TicksDuringBox,
    ::testing::Values(BoxOpenedBy::FirstTick, BoxOpenedBy::TickWhileSending, BoxOpenedBy::ClickWhileTicking),
    [](const ::testing::TestParamInfo<BoxOpenedBy>& info) {
        switch(info.param)
        {
        case BoxOpenedBy::FirstTick: return std::string("FirstTick");
        case BoxOpenedBy::TickWhileSending: return std::string("TickWhileSending");
        default: return std::string("ClickWhileTicking");
        }
    });

// The middleware will not encode a request in an encoding it does not know:
// the tick's own send fails before anything leaves the process, and that
// failure is what the tick reports.
TEST(Dialog, TickWhoseSendFailsReportsItsFailureAndCloses)
{
    RecordingServer server;
    const std::string proxy = "hello -e 9.9:tcp -h 127.0.0.1 -p " + std::to_string(server.port());
    bool closed = false;
    ClientRun run = runClientWith(ClientSetup("Hello.Proxy=" + proxy + "\n", [&](QDialog* dlg) {
        click(dlg, "Send Oneway");
        closed = waitUntil([] { return findHelloDialog() == nullptr; });
    }));

    EXPECT_TRUE(closed);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ("Error", run.boxes[0].title);
    EXPECT_TRUE(run.boxes[0].text.contains("UnsupportedEncodingException")) << run.boxes[0].text.toStdString();
    EXPECT_EQ("The server at 127.0.0.1:" + QString::number(server.port()) + " could not be called.\n\n" +
                  directFailure(proxy, "Send Oneway"),
              run.boxes[0].text);
    EXPECT_EQ(0u, server.count());
    EXPECT_EQ(0, run.status);
}

namespace
{

struct DeadServer
{
    const char* name;
    bool blackHole; // else a port that refuses connections
    const char* failure;
};

void
PrintTo(const DeadServer& c, std::ostream* os)
{
    *os << c.name;
}

class OnewayFailures : public ::testing::TestWithParam<DeadServer>
{
};

}

// A oneway that the router cannot send on: its failure is handed to the
// dialog, which shows it at a tick like any other, in one box, and closes.
TEST_P(OnewayFailures, AreShownAtATickAndCloseTheDialog)
{
    const DeadServer& c = GetParam();
    RefusedPort refused;
    BlackHole hole;
    const int port = c.blackHole ? hole.port() : refused.port();
    const std::string config = "Hello.Proxy=hello:tcp -h 127.0.0.1 -p " + std::to_string(port) +
                               "\nIce.Override.ConnectTimeout=500\n";
    bool closed = false;
    ClientRun run = runClientWith(ClientSetup(config, [&](QDialog* dlg) {
        click(dlg, "Send Oneway");
        // Each tick's oneway is answered at once: only the report can close it.
        closed = waitUntil([] { return findHelloDialog() == nullptr; }, 60s);
    }));

    EXPECT_TRUE(closed);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ("Error", run.boxes[0].title);
    EXPECT_TRUE(run.boxes[0].text.contains(c.failure)) << run.boxes[0].text.toStdString();
    EXPECT_EQ(0, run.status);
}

INSTANTIATE_TEST_SUITE_P(Servers, OnewayFailures, ::testing::Values(
    DeadServer{"Stopped", false, "ConnectionRefusedException"},
    DeadServer{"BlackHole", true, "ConnectTimeoutException"}),
    [](const ::testing::TestParamInfo<DeadServer>& info) { return std::string(info.param.name); });
