// The example (forward/examples/), as its user meets it: the panel's window on the
// offscreen platform against the example's own servant, and the two
// programs run as they are.

#include <Child.h>
#include <Files.h>
#include <Gui.h>
#include <InstrumentI.h>
#include <InstrumentWindow.h>
#include <Net.h>
#include <OrdinaryUser.h>

#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <signal.h>

using namespace std::chrono_literals;

namespace
{

// A wait that a hang must not outlast; the state waited for comes far sooner.
const auto answerTime = 30s;

// The example's servant on 127.0.0.1, on a communicator of its own.
class Server
{
public:
    Server() : _communicator(Ice::initialize())
    {
        auto adapter = _communicator->createObjectAdapterWithEndpoints("server", "tcp -h 127.0.0.1");
        proxy = adapter->add(servant, Ice::stringToIdentity("instrument"))->ice_toString();
        adapter->activate();
    }
    ~Server() { stop(); }

    void stop() { _communicator->destroy(); }

    const std::shared_ptr<InstrumentI> servant = std::make_shared<InstrumentI>();
    std::string proxy;

private:
    const Ice::CommunicatorPtr _communicator;
};

Ice::InitializationData
initData()
{
    Ice::InitializationData data;
    data.properties = Ice::createProperties();
    data.properties->setProperty("Ice.Default.InvocationTimeout", "30000");
    return data;
}

// The window as main() makes it, torn down as main() does.
class ExampleWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.reset(new InstrumentWindow(
            Ice::uncheckedCast<Lab::InstrumentPrx>(router.communicator()->stringToProxy(server.proxy))));
        router.setOnewayFailureHandler(window->onewayFailureHandler());
        window->show();
    }

    void TearDown() override
    {
        router.teardown();
        window.reset();
    }

    QString status() const { return window->statusBar()->currentMessage(); }

    bool readingsShown() const
    {
        for(int channel = 0; channel < Lab::channelCount; ++channel)
        {
            bool number = false;
            window->findChild<QLabel*>(QStringLiteral("channel%1").arg(channel))->text().toDouble(&number);
            if(!number)
            {
                return false;
            }
        }
        return true;
    }

    void click(const QString& text)
    {
        for(QPushButton* button : window->findChildren<QPushButton*>())
        {
            if(shownText(button->text()) == text)
            {
                button->click();
                return;
            }
        }
        FAIL() << "no button " << text.toStdString();
    }

    void setLevel(double level)
    {
        window->findChild<QDoubleSpinBox*>()->setValue(level);
        click("Set level");
    }

    Server server;
    IceForward::InProcessRouter router{initData()};
    std::unique_ptr<InstrumentWindow> window;
};

}

TEST_F(ExampleWindow, ReadingsArriveThePingArrivesAndTheLevelIsSetOrRefused)
{
    EXPECT_TRUE(waitUntil([&] { return readingsShown(); }, answerTime));

    click("Ping");
    EXPECT_TRUE(waitUntil([&] { return server.servant->pings() == 1; }, answerTime));

    setLevel(150);
    EXPECT_TRUE(waitUntil([&] { return status() == "setLevel failed: the level is 0 to 100, not 150.000000"; },
                          answerTime))
        << status().toStdString();
    setLevel(20);
    EXPECT_TRUE(waitUntil([&] { return status() == "Level set to 20"; }, answerTime)) << status().toStdString();
}

TEST_F(ExampleWindow, AStoppedServersFailureIsShown)
{
    ASSERT_TRUE(waitUntil([&] { return readingsShown(); }, answerTime));
    server.stop();
    // The router's report of the refused connect.
    EXPECT_TRUE(waitUntil([&] { return status().startsWith("read failed: ") && status().contains("Exception"); },
                          answerTime))
        << status().toStdString();
}

// Torn down while the window is up (as a slot would), its timer's next
// read throws at once; the window shows it and the program goes on.
TEST_F(ExampleWindow, AReadAfterTheTeardownIsShownAsItsFailure)
{
    ASSERT_TRUE(waitUntil([&] { return readingsShown(); }, answerTime));
    router.teardown();
    EXPECT_TRUE(waitUntil([&] { return status().contains("CommunicatorDestroyedException"); }, answerTime))
        << status().toStdString();
}

namespace
{

int
portIn(const std::string& proxy)
{
    const size_t p = proxy.find(" -p ");
    return p == std::string::npos ? 0 : std::stoi(proxy.substr(p + 4));
}

}

// Closed (here by SIGTERM, which the panel takes as a close) while its
// server does not take part in closing the connection: the teardown drops
// it after the close time-out, and the process ends, cleanly, saying nothing
// of its teardown's order.
TEST(ExamplePrograms, ClosingEndsTheProgramWithinTheCloseBound)
{
    ScratchDir dir;
    Child server({INSTRUMENT_SERVER_PATH, "tcp -h 127.0.0.1"});
    const std::optional<std::string> proxy = server.lineStartingWith("ready: ", answerTime);
    ASSERT_TRUE(proxy) << server.output();

    const std::string log = dir.path() + "/panel.log";
    Child panel({INSTRUMENT_PANEL_PATH, *proxy}, log, {{"QT_QPA_PLATFORM", "offscreen"}});
    // Reading: the router holds a connection to the server.
    const auto deadline = std::chrono::steady_clock::now() + answerTime;
    while(connectionsTo(portIn(*proxy), panel.pid()) == 0)
    {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << readFile(log);
        ASSERT_FALSE(panel.wait(10ms)) << readFile(log);
    }

    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    ASSERT_EQ(kill(panel.pid(), SIGTERM), 0);
    // The close time-out is 1 s; Ice's own would be 60 s.
    const bool ended = panel.wait(20s);
    kill(server.pid(), SIGCONT);
    ASSERT_TRUE(ended) << readFile(log);
    EXPECT_EQ(panel.exitCode(), 0) << readFile(log);
    EXPECT_EQ(withoutWeakGateWarning(readFile(log)).find("IceForward:"), std::string::npos) << readFile(log);
}
