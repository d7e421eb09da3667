// The Glacier2 set-up: the bundled server reached through glacier2router
// with examples/glacier2-router.config (users and passwords) or
// glacier2-router-tls.config (client certificates), and the client with
// glacier2.config or glacier2-tls.config, logging in through its dialog.

#include <Certificates.h>
#include <Net.h>
#include <Setups.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>

#include <unistd.h>

using namespace std::chrono_literals;

namespace
{

// Clicks Hello until the dialog goes, a box having ended it.
void
clickUntilABoxEndsIt(QDialog* dlg)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while(findHelloDialog() && std::chrono::steady_clock::now() < deadline)
    {
        click(dlg, "Hello");
        pump(200ms);
    }
}

std::string
boxText(const ClientRun& run)
{
    return run.boxes.empty() ? std::string() : run.boxes[0].title.toStdString() + ": " + run.boxes[0].text.toStdString();
}

// Logs in with the first credentials; the login dialog that comes back after
// Glacier2 refused them shows the refusal, kept here, and is answered by then.
struct LoginAgain
{
    LoginAgain(std::string user, std::string password, std::function<void(QDialog*)> then) :
        first(logInAs(user, password)),
        then(std::move(then))
    {
    }

    std::function<void(QDialog*)> login()
    {
        return [this](QDialog* dlg) {
            if(++shown == 1)
            {
                first(dlg);
                return;
            }
            QLabel* label = dlg->findChild<QLabel*>("refusal");
            refusal = label && label->isVisible() ? label->text().toStdString() : std::string("(none shown)");
            then(dlg);
        };
    }

    // Waits until the dialog came back and was answered.
    bool answered() { return waitUntil([this] { return shown >= 2 && !findDialog("Log In"); }, 60s); }

    std::function<void(QDialog*)> first;
    std::function<void(QDialog*)> then;
    int shown = 0;
    std::string refusal;
};

}

TEST(Glacier2, HelloAndOnewaysReachTheServerOverGlacier2sConnection)
{
    Glacier2Site s;
    QString prefilled;
    ClientSetup setup = s.client([&](QDialog* dlg) {
        prefilled = dlg->findChild<QLineEdit*>("user")->text();
        logInAs(glacier2User, glacier2Password)(dlg);
    });
    setup.drive = [&](QDialog* dlg) {
        click(dlg, "Hello");
        ASSERT_TRUE(waitUntil([&] { return s.server.hellos() == 1; }, 30s)) << s.server.output();
        click(dlg, "Send Oneway");
        EXPECT_TRUE(waitUntil([&] { return s.server.hellos() >= 5; }, 30s)) << s.server.output();
        click(dlg, "Send Oneway");

        // Glacier2 talks to the server; this process does not.
        EXPECT_GE(connectionsTo(s.server.port(), s.router.pid()), 1);
        EXPECT_EQ(0, connectionsTo(s.server.port(), getpid()));

        // A failure of the last calls would show in a box at this click.
        const int before = s.server.hellos();
        click(dlg, "Hello");
        EXPECT_TRUE(waitUntil([&] { return s.server.hellos() > before; }, 30s)) << s.server.output();
        pump(200ms);
    };
    ClientRun run = runClientWith(setup);

    EXPECT_TRUE(run.loginShown);
    EXPECT_EQ(QString::fromStdString(glacier2User), prefilled);
    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(run.dialogShown);
    EXPECT_TRUE(run.boxes.empty()) << boxText(run);
}

namespace
{

class Glacier2Password : public ::testing::TestWithParam<bool>
{
};

}

// Whether the session is opened or refused, the password shows up in none
// of the client's output, with every trace of its messages and connections on.
TEST_P(Glacier2Password, IsWrittenNowhere)
{
    const bool right = GetParam();
    const std::string typed = right ? glacier2Password : glacier2Password + " wrong";
    Glacier2Site s;
    ScratchDir traces;
    const std::string trace = traces.path() + "/client.log";
    LoginAgain login(glacier2User, typed, cancelLogin());
    ClientSetup setup = s.client(login.login());
    *setup.config += "\nIce.Trace.Protocol=1\nIce.Trace.Network=3\nIce.Trace.Retry=2\nIce.LogFile=" + trace + "\n";
    setup.captureErrors = true;
    std::string files;
    setup.drive = [&](QDialog* dlg) {
        if(right)
        {
            click(dlg, "Hello");
            EXPECT_TRUE(waitUntil([&] { return s.server.hellos() == 1; }, 30s)) << s.server.output();
        }
        else
        {
            click(dlg, "Hello");
            EXPECT_TRUE(login.answered());
        }
        // The client's working directory, before the run removes it.
        for(const auto& f : std::filesystem::directory_iterator(std::filesystem::current_path()))
        {
            files += readFile(f.path().string());
        }
    };
    ClientRun run = runClientWith(setup);

    EXPECT_TRUE(run.boxes.empty()) << boxText(run);
    EXPECT_EQ(right ? 1 : 2, run.logins);
    const std::string log = readFile(trace);
    EXPECT_NE(std::string::npos, log.find("createSession")) << log;
    for(const std::string& output : {log, run.errors, files, boxText(run), login.refusal})
    {
        EXPECT_EQ(std::string::npos, output.find(typed)) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Setups, Glacier2Password, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Accepted" : "Refused");
                         });

namespace
{

struct Refusal
{
    const char* name;
    std::string user;
    std::string password;
};

void
PrintTo(const Refusal& c, std::ostream* os)
{
    *os << c.name;
}

class Glacier2Refuses : public ::testing::TestWithParam<Refusal>
{
};

}

// The login dialog comes back with Glacier2's answer; cancelled, it ends
// the program as a first cancel does, and nothing reaches the server.
TEST_P(Glacier2Refuses, TheLoginDialogComesBackWithTheReason)
{
    Glacier2Site s;
    LoginAgain login(GetParam().user, GetParam().password, cancelLogin());
    ClientSetup setup = s.client(login.login());
    setup.drive = [&](QDialog* dlg) {
        click(dlg, "Hello");
        EXPECT_TRUE(login.answered());
    };
    ClientRun run = runClientWith(setup);

    EXPECT_EQ(2, run.logins);
    EXPECT_EQ(0u, login.refusal.find("Glacier2 refused the session: ")) << login.refusal;
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(run.boxes.empty()) << boxText(run);
    EXPECT_EQ(0, s.server.hellos());
    EXPECT_EQ(0, connectionsTo(s.server.port(), s.router.pid()));
}

// Another try after a refusal: the Hello that waited for it is forwarded.
TEST(Glacier2, ARefusedLoginFollowedByAGoodOneReachesTheServer)
{
    Glacier2Site s;
    LoginAgain login(glacier2User, glacier2Password + "!", logInAs(glacier2User, glacier2Password));
    ClientSetup setup = s.client(login.login());
    setup.drive = [&](QDialog* dlg) {
        click(dlg, "Hello");
        EXPECT_TRUE(waitUntil([&] { return s.server.hellos() == 1; }, 60s)) << s.server.output();
        // A failure of the first Hello would show in a box at this click.
        click(dlg, "Hello");
        EXPECT_TRUE(waitUntil([&] { return s.server.hellos() == 2; }, 30s)) << s.server.output();
        EXPECT_TRUE(waitForReplies(30s));
    };
    ClientRun run = runClientWith(setup);

    EXPECT_EQ(2, run.logins);
    EXPECT_NE(std::string::npos, login.refusal.find("Glacier2 refused the session")) << login.refusal;
    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(run.boxes.empty()) << boxText(run);
}

INSTANTIATE_TEST_SUITE_P(Setups, Glacier2Refuses,
                         ::testing::Values(Refusal{"WrongPassword", glacier2User, glacier2Password + "!"},
                                           Refusal{"UnknownUser", "bob", glacier2Password},
                                           Refusal{"EmptyPassword", glacier2User, ""}),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(Glacier2, CancelledLoginEndsTheProgramWithStatusOneAndNoBox)
{
    Glacier2Site s;
    ClientRun run = runClientWith(s.client(cancelLogin()));

    EXPECT_TRUE(run.loginShown);
    EXPECT_EQ(1, run.status);
    EXPECT_FALSE(run.dialogShown);
    EXPECT_TRUE(run.boxes.empty()) << boxText(run);
    EXPECT_EQ(0, s.server.hellos());
}

TEST(Glacier2, ACertificateGetsASessionWithoutAPassword)
{
    // Made with the examples' password, so that they stand as they are.
    Certificates certificates(exampleProperty("glacier2-tls.config", "IceSSL.Password"));
    ASSERT_EQ(certificates.password(), exampleProperty("glacier2-router-tls.config", "IceSSL.Password"));
    Glacier2Router router(example("glacier2-router-tls.config"),
                          [&](const ScratchDir& dir) { certificates.copyTo(dir.path() + "/certs"); });
    ScratchDir serverDir;
    BundledServer server(serverDir, "Hello.Endpoints=tcp -h 127.0.0.1\n");

    // No login set: a login dialog would fail the test.
    ClientSetup setup(router.pointedAt(withPort(example("glacier2-tls.config"), exampleHelloPort, server.port())));
    setup.prepare = [&](const std::string& dir) { certificates.copyTo(dir + "/certs"); };
    checkHello(setup, server, "");
    EXPECT_GE(connectionsTo(server.port(), router.pid()), 1);
}

// A Glacier2 that takes passwords only refuses a session by certificate:
// the box says so, with Glacier2's own exception, not the router's wrapping.
TEST(Glacier2, ARefusedCertificateSessionGivesABoxSayingSo)
{
    Certificates certificates(exampleProperty("glacier2-tls.config", "IceSSL.Password"));
    std::string config = example("glacier2-router-tls.config");
    const std::string verifier = "Glacier2.SSLPermissionsVerifier=";
    config.replace(config.find(verifier), verifier.size(), "Glacier2.CryptPasswords=passwords\n# none: ");
    Glacier2Router router(config, [&](const ScratchDir& dir) {
        certificates.copyTo(dir.path() + "/certs");
        writeGlacier2Passwords(dir);
    });
    ScratchDir serverDir;
    BundledServer server(serverDir, "Hello.Endpoints=tcp -h 127.0.0.1\n");

    ClientSetup setup(router.pointedAt(withPort(example("glacier2-tls.config"), exampleHelloPort, server.port())));
    setup.prepare = [&](const std::string& dir) { certificates.copyTo(dir + "/certs"); };
    checkHello(setup, server,
               "The Glacier2 router at 127.0.0.1:" + std::to_string(router.port()) + " refused the session: ");
}

// Glacier2 drops a session it has not heard from for its session time-out;
// the client's heartbeats keep an idle one.
TEST(Glacier2, AnIdleSessionIsKeptAlive)
{
    Glacier2Site s("\nGlacier2.SessionTimeout=1\n");
    ClientSetup setup = s.client(logInAs(glacier2User, glacier2Password));
    setup.drive = [&](QDialog* dlg) {
        click(dlg, "Hello");
        ASSERT_TRUE(waitUntil([&] { return s.server.hellos() == 1; }, 30s)) << s.server.output();
        pump(4s);
        click(dlg, "Hello");
        EXPECT_TRUE(waitUntil([&] { return s.server.hellos() == 2; }, 30s)) << s.server.output();
        click(dlg, "Hello");
        EXPECT_TRUE(waitUntil([&] { return s.server.hellos() == 3; }, 30s)) << s.server.output();
        pump(200ms);
    };
    ClientRun run = runClientWith(setup);

    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(run.boxes.empty()) << boxText(run);
}

TEST(Glacier2, KilledMidSessionGivesABoxAtTheNextClick)
{
    Glacier2Site s;
    ClientSetup setup = s.client(logInAs(glacier2User, glacier2Password));
    setup.drive = [&](QDialog* dlg) {
        click(dlg, "Hello");
        ASSERT_TRUE(waitUntil([&] { return s.server.hellos() == 1; }, 30s)) << s.server.output();
        // The session is lost once the first Hello's reply is back, not with it.
        ASSERT_TRUE(waitForReplies(30s));
        s.router.kill();
        clickUntilABoxEndsIt(dlg);
    };
    ClientRun run = runClientWith(setup);

    EXPECT_EQ(0, run.status);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ("Error", run.boxes[0].title);
    // As a client of Glacier2's own would have it: its connection lost.
    const QString sentence = QString("The Glacier2 router at 127.0.0.1:%1 can no longer be reached: the connection "
                                     "and the Glacier2 session with it were lost.\n\n")
                                 .arg(s.router.port());
    EXPECT_TRUE(run.boxes[0].text.startsWith(sentence)) << boxText(run);
    EXPECT_TRUE(run.boxes[0].text.contains("::Ice::ConnectionLostException")) << boxText(run);
    EXPECT_FALSE(run.boxes[0].text.contains("UnknownLocalException")) << boxText(run);
    EXPECT_EQ(1, s.server.hellos());
    EXPECT_LT(run.closeToExit, 30s);
}

namespace
{

enum class RouterState
{
    Live,
    Killed,
    Frozen // its connections open, nothing on them answered
};

struct ExitCase
{
    const char* name;
    RouterState state;
};

void
PrintTo(const ExitCase& c, std::ostream* os)
{
    *os << c.name;
}

class Glacier2Exit : public ::testing::TestWithParam<ExitCase>
{
};

}

// Closing the window after a session was opened: destroySession is
// bounded by the exit's close bound whatever the router does.
TEST_P(Glacier2Exit, IsPromptWithASession)
{
    // Its trace shows the session destroyed, not just its connection closed.
    Glacier2Site s("\nIce.Trace.Protocol=1\n");
    ClientSetup setup = s.client(logInAs(glacier2User, glacier2Password));
    setup.drive = [&](QDialog* dlg) {
        click(dlg, "Hello");
        ASSERT_TRUE(waitUntil([&] { return s.server.hellos() == 1; }, 30s)) << s.server.output();
        ASSERT_TRUE(waitForReplies(30s));
        if(GetParam().state == RouterState::Killed)
        {
            s.router.kill();
        }
        else if(GetParam().state == RouterState::Frozen)
        {
            s.router.freeze();
        }
        pump(200ms);
    };
    ClientRun run = runClientWith(setup);

    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(run.boxes.empty()) << boxText(run);
    EXPECT_LT(run.closeToExit, 30s);
    if(GetParam().state == RouterState::Live)
    {
        EXPECT_NE(std::string::npos, s.router.log().find("operation = destroySession")) << s.router.log();
    }
    std::cout << "[ measured ] close, Glacier2 " << GetParam().name << ": " << run.closeToExit.count() << " ms"
              << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Setups, Glacier2Exit,
                         ::testing::Values(ExitCase{"Live", RouterState::Live},
                                           ExitCase{"Killed", RouterState::Killed},
                                           ExitCase{"Frozen", RouterState::Frozen}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

namespace
{

// Closes the window while the worker waits on the router at routerPort to
// open the session; connected waits until the router has been reached.
void
expectPromptExitWhileTheSessionWaitsOn(int routerPort, const std::function<void()>& connected, const char* router)
{
    ScratchDir serverDir;
    BundledServer server(serverDir, "Hello.Endpoints=tcp -h 127.0.0.1\n");
    std::string config = withPort(example("glacier2.config"), exampleHelloPort, server.port());
    ClientSetup setup(withPort(config, exampleGlacier2Port, routerPort), [&](QDialog* dlg) {
        click(dlg, "Hello");
        connected();
        pump(500ms);
    });
    setup.login = logInAs(glacier2User, glacier2Password);
    ClientRun run = runClientWith(setup);

    EXPECT_EQ(0, run.status);
    EXPECT_LT(run.closeToExit, 30s);
    EXPECT_EQ(0, server.hellos());
    std::cout << "[ measured ] close, Glacier2 " << router << ": " << run.closeToExit.count() << " ms" << std::endl;
}

}

// A router whose connects never complete: the worker is stuck opening the
// session when the window closes.
TEST(Glacier2Exit, IsPromptWhileTheSessionWaitsOnABlackHole)
{
    BlackHole hole;
    expectPromptExitWhileTheSessionWaitsOn(hole.port(), [] {}, "a black hole");
}

// A router that takes the connection and never answers: the worker waits
// for createSession when the window closes.
TEST(Glacier2Exit, IsPromptWhileTheSessionWaitsOnASilentRouter)
{
    SilentPeer silent(true);
    expectPromptExitWhileTheSessionWaitsOn(
        silent.port(), [&] { EXPECT_TRUE(waitUntil([&] { return silent.accepted() > 0; }, 30s)); }, "silent");
}

// A server that only Glacier2 can find: registered with an IceGrid registry
// that Glacier2 asks and the client does not know of. The client names it
// by its adapter id, and the request gets there through Glacier2 alone.
TEST(Glacier2, ReachesAServerTheClientCannotReachItself)
{
    Registry registry;
    ScratchDir serverDir;
    // A port of our choosing: the proxy it prints names only its adapter.
    const int port = freePort();
    BundledServer server(serverDir, registry.pointedAt(example("icegrid-server.config")),
                         {"--Hello.Endpoints=tcp -h 127.0.0.1 -p " + std::to_string(port)});
    const std::string locator = registry.pointedAt("Ice.Default.Locator=DemoGrid/Locator:tcp -h 127.0.0.1 -p 4061\n");
    Glacier2Router router(example("glacier2-router.config") + "\n" + locator, writeGlacier2Passwords);

    ClientSetup setup(router.pointedAt(example("glacier2.config")));
    setup.args = {"--Hello.Proxy=hello@HelloAdapter"};
    setup.login = logInAs(glacier2User, glacier2Password);
    checkHello(setup, server, "");
    EXPECT_GE(connectionsTo(port, router.pid()), 1);
}
