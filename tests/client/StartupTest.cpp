// Start-up of the real client: each configuration problem gives its one box
// and exit status 1, and a usable proxy brings the dialog up.

#include <ClientRun.h>
#include <Net.h>
#include <RecordingServer.h>

#include <Ice/Ice.h>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace
{

// The middleware's own text for the failure start-up is expected to report.
QString
failureOf(const std::function<void()>& step)
{
    try
    {
        step();
    }
    catch(const IceUtil::Exception& ex)
    {
        return printed(ex);
    }
    return "(no failure)";
}

QString
loadFailure()
{
    // Run from an empty directory, like the client without "config".
    ScratchDir empty;
    empty.enter();
    return failureOf([] { Ice::createProperties()->load("config"); });
}

QString
parseFailure(const std::string& proxy)
{
    Ice::CommunicatorHolder ich(Ice::initialize());
    return failureOf([&] { ich->stringToProxy(proxy); });
}

struct BadStart
{
    const char* name;
    std::optional<std::string> config;
    const char* title;
    std::function<QString()> text;
};

void
PrintTo(const BadStart& c, std::ostream* os)
{
    *os << c.name;
}

const QString notSet = "property `Hello.Proxy' not set";

class BadStarts : public ::testing::TestWithParam<BadStart>
{
};

}

TEST_P(BadStarts, OneBoxAndStatusOne)
{
    const BadStart& c = GetParam();
    const QString expected = c.text();

    ClientRun run = runClientWith(ClientSetup(c.config));

    EXPECT_EQ(1, run.status);
    EXPECT_FALSE(run.dialogShown);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ(c.title, run.boxes[0].title);
    EXPECT_EQ(expected, run.boxes[0].text);
    // Whatever start-up got to build is torn down again.
    EXPECT_EQ(0, run.threadsLeft);
}

INSTANTIATE_TEST_SUITE_P(Config, BadStarts, ::testing::Values(
    BadStart{"EmptyConfigFile", std::string(), "invalid configuration", [] { return notSet; }},
    BadStart{"ProxyAbsent", std::string("Ice.Default.Timeout=5000\n"), "invalid configuration",
             [] { return notSet; }},
    BadStart{"ProxyEmpty", std::string("Hello.Proxy=\n"), "invalid configuration", [] { return notSet; }},
    BadStart{"ProxyBlank", std::string("Hello.Proxy=   \n"), "invalid configuration", [] { return notSet; }},
    // The middleware reads two double quotes as the null proxy.
    BadStart{"ProxyNull", std::string("Hello.Proxy=\"\"\n"), "invalid proxy",
             [] { return QString("\"\": invalid proxy"); }},
    BadStart{"PortNotANumber", std::string("Hello.Proxy=hello:tcp -h 127.0.0.1 -p port\n"), "Error",
             [] { return parseFailure("hello:tcp -h 127.0.0.1 -p port"); }},
    BadStart{"UnknownTransport", std::string("Hello.Proxy=hello:carrier-pigeon -h 127.0.0.1\n"), "Error",
             [] { return parseFailure("hello:carrier-pigeon -h 127.0.0.1"); }},
    BadStart{"UnbalancedQuote", std::string("Hello.Proxy=\"hello:tcp -h 127.0.0.1 -p 1\n"), "Error",
             [] { return parseFailure("\"hello:tcp -h 127.0.0.1 -p 1"); }}),
    [](const ::testing::TestParamInfo<BadStart>& info) { return std::string(info.param.name); });

// A first start: Ice's words, then where the file was looked for and what to
// put there.
TEST(Startup, NoConfigSaysWhereItLookedAndWhatToPutThere)
{
    ClientRun run = runClientWith(ClientSetup(std::nullopt));

    EXPECT_EQ(1, run.status);
    EXPECT_FALSE(run.dialogShown);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ("Error", run.boxes[0].title);
    const QString text = run.boxes[0].text;
    EXPECT_TRUE(text.startsWith(loadFailure())) << text.toStdString();
    // The path on a line of its own: the box wraps the sentences, not it.
    EXPECT_TRUE(text.contains(QString::fromStdString("\"config\" in its working directory:\n" + run.workingDir + "\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Copy the example")) << text.toStdString();
    EXPECT_TRUE(text.contains("set Hello.Proxy in it")) << text.toStdString();
    EXPECT_EQ(0, run.threadsLeft);
}

// Start-up does not contact the server: the dialog comes up, and the refused
// connect of the first click shows at a later click.
TEST(Startup, UnreachableServerStillBringsUpTheDialog)
{
    size_t boxesAtFirstClick = 99;
    const RefusedPort refused;
    const std::string proxy = "hello:tcp -h 127.0.0.1 -p " + std::to_string(refused.port());
    ClientRun run = runClientWith(ClientSetup("Hello.Proxy=" + proxy + "\n", [&](QDialog* dlg) {
        click(dlg, "Hello");
        boxesAtFirstClick = boxesSoFar();
        for(int i = 0; i < 100 && findHelloDialog(); ++i)
        {
            pump(100ms);
            click(dlg, "Hello");
        }
    }));
    EXPECT_TRUE(run.dialogShown);
    EXPECT_EQ(0u, boxesAtFirstClick);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ("Error", run.boxes[0].title);
    EXPECT_TRUE(run.boxes[0].text.contains("ConnectionRefusedException")) << run.boxes[0].text.toStdString();
    EXPECT_EQ(0, run.status);
}

// The middleware's options on the command line apply on top of "config".
TEST(Startup, CommandLineConfigSuppliesTheProxy)
{
    RecordingServer server;
    ScratchDir elsewhere;
    elsewhere.write("more", "Hello.Proxy=" + server.proxy() + "\n");
    bool arrived = false;
    ClientSetup setup(std::string("Ice.Default.Timeout=5000\n"), [&](QDialog* dlg) {
        click(dlg, "Hello");
        arrived = server.waitFor(1);
    });
    setup.args = {"--Ice.Config=" + elsewhere.path() + "/more"};
    ClientRun run = runClientWith(setup);
    EXPECT_TRUE(run.dialogShown);
    EXPECT_TRUE(arrived);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(0, run.status);
}

// The program's own property on the command line wins over "config", as
// Ice's options do.
TEST(Startup, CommandLineProxyWinsOverTheFile)
{
    RecordingServer server;
    const RefusedPort refused;
    bool arrived = false;
    ClientSetup setup("Hello.Proxy=hello:tcp -h 127.0.0.1 -p " + std::to_string(refused.port()) + "\n",
                      [&](QDialog* dlg) {
                          click(dlg, "Hello");
                          arrived = server.waitFor(1);
                      });
    setup.args = {"--Hello.Proxy=" + server.proxy()};
    ClientRun run = runClientWith(setup);
    EXPECT_TRUE(run.dialogShown);
    EXPECT_TRUE(arrived);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(0, run.status);
}
