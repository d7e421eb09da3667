// Start-up of the real client: each configuration problem gives its one box
// and exit status 1, and a usable proxy brings the dialog up.

#include <ClientRun.h>
#include <Files.h>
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

// The box of a proxy that does not parse: the property and the value, then
// Ice's words.
QString
parseFailure(const std::string& proxy)
{
    Ice::CommunicatorHolder ich(Ice::initialize());
    return "Hello.Proxy is not a proxy: " + QString::fromStdString(proxy) + "\n\n" +
           failureOf([&] { ich->stringToProxy(proxy); });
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
             [] { return QString("Hello.Proxy is not a proxy: \"\""); }},
    BadStart{"PortNotANumber", std::string("Hello.Proxy=hello:tcp -h 127.0.0.1 -p port\n"), "invalid proxy",
             [] { return parseFailure("hello:tcp -h 127.0.0.1 -p port"); }},
    BadStart{"UnknownTransport", std::string("Hello.Proxy=hello:carrier-pigeon -h 127.0.0.1\n"), "invalid proxy",
             [] { return parseFailure("hello:carrier-pigeon -h 127.0.0.1"); }},
    BadStart{"UnbalancedQuote", std::string("Hello.Proxy=\"hello:tcp -h 127.0.0.1 -p 1\n"), "invalid proxy",
             [] { return parseFailure("\"hello:tcp -h 127.0.0.1 -p 1"); }},
    BadStart{"EndpointsOnly", std::string("Hello.Proxy=notaproxy::::\n"), "invalid proxy",
             [] { return parseFailure("notaproxy::::"); }}),
    [](const ::testing::TestParamInfo<BadStart>& info) { return std::string(info.param.name); });

// A first start: where the file was looked for and what to put there, in
// plain words, with nothing of Ice's own text before them.
TEST(Startup, NoConfigSaysWhereItLookedAndWhatToPutThere)
{
    ClientRun run = runClientWith(ClientSetup(std::nullopt));

    EXPECT_EQ(1, run.status);
    EXPECT_FALSE(run.dialogShown);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ("Error", run.boxes[0].title);
    const QString text = run.boxes[0].text;
    // The path on a line of its own: the box wraps the sentences, not it.
    EXPECT_TRUE(text.startsWith(QString::fromStdString("The client reads its configuration from the file \"config\" "
                                                       "in its working directory:\n" +
                                                       run.workingDir + "\nThere is no such file.\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Copy the example")) << text.toStdString();
    EXPECT_TRUE(text.contains("set Hello.Proxy in it")) << text.toStdString();
    EXPECT_TRUE(text.contains("--Hello.Proxy=PROXY")) << text.toStdString();
    EXPECT_FALSE(text.contains("Exception")) << text.toStdString();
    EXPECT_EQ(0, run.threadsLeft);
}

namespace
{

// Without a config the command line can still name the server, directly or
// through another property file; what it names is checked as in a config.
struct Unconfigured
{
    const char* name;
    std::function<std::vector<std::string>(const std::string& proxy, const std::string& dir)> args;
    const char* box; // the title of the one box, or none: the dialog reaches the server
    const char* text; // what that box says
};

void
PrintTo(const Unconfigured& c, std::ostream* os)
{
    *os << c.name;
}

const Unconfigured unconfigured[] = {
    {"ProxyOption", [](const std::string& proxy, const std::string&) { return std::vector<std::string>{"--Hello.Proxy=" + proxy}; },
     nullptr, nullptr},
    {"ConfigOption",
     [](const std::string&, const std::string& dir) { return std::vector<std::string>{"--Ice.Config=" + dir + "/more"}; },
     nullptr, nullptr},
    {"MalformedProxyOption",
     [](const std::string&, const std::string&) { return std::vector<std::string>{"--Hello.Proxy=notaproxy::::"}; },
     "invalid proxy", "Hello.Proxy is not a proxy: notaproxy::::\n\n"},
    {"OtherOptionsOnly",
     [](const std::string&, const std::string&) { return std::vector<std::string>{"--Ice.Default.Timeout=5000"}; },
     "Error", "There is no such file."},
};

class NoConfigFile : public ::testing::TestWithParam<Unconfigured>
{
};

}

TEST_P(NoConfigFile, TheCommandLineNamesTheServer)
{
    const Unconfigured& c = GetParam();
    RecordingServer server;
    ScratchDir elsewhere;
    elsewhere.write("more", "Hello.Proxy=" + server.proxy() + "\n");
    bool arrived = false;
    ClientSetup setup(std::nullopt, [&](QDialog* dlg) {
        click(dlg, "Hello");
        arrived = server.waitFor(1);
    });
    setup.args = c.args(server.proxy(), elsewhere.path());
    ClientRun run = runClientWith(setup);

    if(!c.box)
    {
        EXPECT_TRUE(run.dialogShown);
        EXPECT_TRUE(arrived);
        EXPECT_TRUE(run.boxes.empty());
        EXPECT_EQ(0, run.status);
    }
    else
    {
        EXPECT_FALSE(run.dialogShown);
        ASSERT_EQ(1u, run.boxes.size());
        EXPECT_EQ(c.box, run.boxes[0].title);
        EXPECT_TRUE(run.boxes[0].text.contains(c.text)) << run.boxes[0].text.toStdString();
        EXPECT_EQ(1, run.status);
    }
    EXPECT_EQ(0, run.threadsLeft);
}

INSTANTIATE_TEST_SUITE_P(Startup, NoConfigFile, ::testing::ValuesIn(unconfigured),
                         [](const ::testing::TestParamInfo<Unconfigured>& info) { return std::string(info.param.name); });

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
