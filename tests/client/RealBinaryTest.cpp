// The shipped hello_client binary in a real X display, driven with xdotool.

#include <Child.h>
#include <Display.h>
#include <Files.h>
#include <Gui.h>
#include <Net.h>
#include <OrdinaryUser.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{

// The exit status, or none if it has not exited within the time-out.
std::optional<int>
exitStatus(Child& child, std::chrono::milliseconds timeout)
{
    if(!child.wait(timeout))
    {
        return std::nullopt;
    }
    return child.exitCode();
}

// The dialog's window and its size.
struct Window
{
    std::string id;
    int width = 0;
    int height = 0;
};

std::optional<Window>
windowOf(const std::string& id)
{
    std::optional<std::string> geometry = xdotool({"getwindowgeometry", "--shell", id});
    if(!geometry)
    {
        return std::nullopt;
    }
    Window w;
    w.id = id;
    std::istringstream fields(*geometry);
    for(std::string f; std::getline(fields, f);)
    {
        if(f.compare(0, 6, "WIDTH=") == 0)
        {
            w.width = std::stoi(f.substr(6));
        }
        else if(f.compare(0, 7, "HEIGHT=") == 0)
        {
            w.height = std::stoi(f.substr(7));
        }
    }
    if(w.width <= 0 || w.height <= 0)
    {
        return std::nullopt;
    }
    return w;
}

std::optional<Window>
dialogOf(const Child& app)
{
    std::optional<std::string> id = findWindow(app.pid(), "^Hello World Client$");
    return id ? windowOf(*id) : std::nullopt;
}

// The three buttons are stacked: Hello, Send Oneway, Shutdown. The centre of
// each, as a fraction of the window's height.
const double helloButton = 1.0 / 6;
const double onewayButton = 1.0 / 2;

bool
click(const Window& w, double button)
{
    // --sync waits for the pointer to move, so a click where the last one was
    // would wait out xdotool's own time-out: alternate by a pixel.
    static int nudge = 0;
    nudge = 1 - nudge;
    return xdotool({"mousemove", "--window", w.id, "--sync", std::to_string(w.width / 2 + nudge),
                    std::to_string(static_cast<int>(w.height * button)), "click", "1"})
        .has_value();
}

// A click that lands before the window takes input is lost, so this tries a
// few times until heard() says it arrived.
bool
clickUntil(const Window& w, double button, const std::function<bool()>& heard)
{
    for(int attempt = 0; attempt < 5; ++attempt)
    {
        if(click(w, button) && heard())
        {
            return true;
        }
    }
    return false;
}

// Escape rejects the dialog. The key's release finds the window gone, so
// xdotool's own status says nothing.
void
closeDialog(const Window& w)
{
    xdotool({"key", "--window", w.id, "Escape"});
}

// How many sockets on this machine wait for a connect to this port to
// complete (state SYN_SENT in /proc/net/tcp).
int
connectsPending(int port)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line); // header
    int n = 0;
    while(std::getline(in, line))
    {
        std::istringstream is(line);
        std::string slot, local, remote, state;
        is >> slot >> local >> remote >> state;
        std::string::size_type colon = remote.find(':');
        n += state == "02" && colon != std::string::npos && std::stoi(remote.substr(colon + 1), nullptr, 16) == port;
    }
    return n;
}

// Polls pred for a few seconds.
bool
soon(const std::function<bool()>& pred)
{
    for(int i = 0; i < 50; ++i)
    {
        if(pred())
        {
            return true;
        }
        usleep(100 * 1000);
    }
    return false;
}

// Whether a window of the process has this name now, without waiting for one.
bool
hasWindow(const Child& app, const std::string& name)
{
    std::optional<std::string> ids =
        xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(app.pid()), "--name", name});
    return ids && !ids->empty();
}

std::string
env(const char* name, const char* fallback = "")
{
    const char* value = getenv(name);
    return value && *value ? value : fallback;
}

class RealBinary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string whyNot = whyNoRealDisplay();
        if(!whyNot.empty())
        {
            GTEST_SKIP() << whyNot;
        }
    }

    // scripts/test-package points HELLO_CLIENT at the installed package's.
    const std::string client = env("HELLO_CLIENT", HELLO_CLIENT_PATH);
    const std::string server = HELLO_SERVER_PATH;
};

// The bundled server on 127.0.0.1, a config that points the client at it,
// and the client on it once launch() has shown its dialog.
class RealBinaryWithServer : public RealBinary
{
protected:
    void SetUp() override
    {
        RealBinary::SetUp();
        if(IsSkipped())
        {
            return;
        }
        hello.reset(new Child({server, "--Hello.Endpoints=tcp -h 127.0.0.1"}));
        std::optional<std::string> proxy = hello->lineStartingWith("ready: ", 30s);
        ASSERT_TRUE(proxy) << hello->output();
        dir.write("config", "Hello.Proxy=" + *proxy + "\n");
    }

    void launch()
    {
        app.reset(new Child({client}, "", onTheDisplay, dir.path()));
        std::optional<Window> shown = dialogOf(*app);
        ASSERT_TRUE(shown) << "the dialog did not show";
        window = *shown;
    }

    std::unique_ptr<Child> hello;
    ScratchDir dir;
    std::unique_ptr<Child> app;
    Window window;
};

}

TEST_F(RealBinaryWithServer, HelloReachesTheServerAndClosingExitsZero)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    EXPECT_TRUE(clickUntil(window, helloButton, [&] { return hello->lineStartingWith("Hello World!", 10s).has_value(); }))
        << hello->output();

    closeDialog(window);
    std::optional<int> status = exitStatus(*app, 60s);
    ASSERT_TRUE(status) << "the client did not exit";
    EXPECT_EQ(0, *status);
}

namespace
{

// The soft and hard limits of descriptors of a running process, as it has them now.
std::pair<std::string, std::string>
descriptorLimits(pid_t pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while(std::getline(limits, line))
    {
        if(line.compare(0, 14, "Max open files") == 0)
        {
            std::istringstream fields(line.substr(14));
            std::string soft, hard;
            fields >> soft >> hard;
            return std::make_pair(soft, hard);
        }
    }
    return std::make_pair(std::string("?"), std::string("?"));
}

}

// Started from a desktop with Debian's soft limit, the client runs with its
// hard one: another user's connections must not use its descriptors up.
TEST_F(RealBinaryWithServer, StartedWithALowSoftLimitOfDescriptorsRunsWithItsHardOne)
{
    rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_max, 1024);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lowered));
    app.reset(new Child({client}, "", onTheDisplay, dir.path())); // inherits the soft limit
    setrlimit(RLIMIT_NOFILE, &saved);
    std::optional<Window> window = dialogOf(*app);
    ASSERT_TRUE(window) << "the dialog did not show";

    const std::pair<std::string, std::string> limits = descriptorLimits(app->pid());
    EXPECT_EQ(limits.second, limits.first) << "soft " << limits.first << ", hard " << limits.second;
    closeDialog(*window);
    EXPECT_TRUE(exitStatus(*app, 60s));
}

// A new user's config, with Ice's own time-outs: a oneway stuck connecting,
// or a server that stops reading, must not keep the closed client running.
// Ice's defaults would hold it 60 s or more; it should take about a second.
const std::chrono::milliseconds promptExit = 30s;

void
expectExitsPromptlyOnClose(const Window& window, Child& app)
{
    closeDialog(window);
    std::optional<int> status = exitStatus(app, promptExit);
    ASSERT_TRUE(status) << "the client still ran " << promptExit.count() << " ms after its window closed";
    EXPECT_EQ(0, *status);
}

TEST_F(RealBinary, ClosedWhileOnewaysAndHellosWaitOnABlackHoleExitsPromptly)
{
    BlackHole hole;
    ScratchDir dir;
    dir.write("config", bareConfigAt(hole.port()));
    Child app({client}, "", onTheDisplay, dir.path());
    std::optional<Window> window = dialogOf(app);
    ASSERT_TRUE(window) << "the dialog did not show";

    // The first tick's connect then hangs with the worker in it; the rest
    // queue behind it. The hole's own fillers hang there too.
    const int fillers = connectsPending(hole.port());
    ASSERT_TRUE(clickUntil(*window, onewayButton, [&] { return soon([&] { return connectsPending(hole.port()) > fillers; }); }));
    for(int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(click(*window, helloButton));
    }
    usleep(500 * 1000);

    expectExitsPromptlyOnClose(*window, app);
}

TEST_F(RealBinary, ClosedWhileASilentServerHoldsHellosAndOnewaysExitsPromptly)
{
    SilentPeer peer(true);
    ScratchDir dir;
    dir.write("config", bareConfigAt(peer.port()));
    Child app({client}, "", onTheDisplay, dir.path());
    std::optional<Window> window = dialogOf(app);
    ASSERT_TRUE(window) << "the dialog did not show";

    ASSERT_TRUE(clickUntil(*window, helloButton, [&] { return soon([&] { return peer.accepted() > 0; }); }));
    for(int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(click(*window, helloButton));
    }
    EXPECT_TRUE(click(*window, onewayButton));
    usleep(500 * 1000);

    expectExitsPromptlyOnClose(*window, app);
}

namespace
{

// Waits for the client's "Error" box, dismisses it, and expects the client
// to exit with this status.
void
expectErrorBoxThenExit(Child& app, int expected)
{
    std::optional<std::string> box = findWindow(app.pid(), "^Error$");
    ASSERT_TRUE(box) << "no \"Error\" box";
    xdotool({"key", "--window", *box, "Return"});
    std::optional<int> status = exitStatus(app, 60s);
    ASSERT_TRUE(status) << "the client did not exit";
    EXPECT_EQ(expected, *status);
}

}

TEST_F(RealBinary, NoConfigShowsErrorAndExitsOne)
{
    ScratchDir empty;
    Child app({client}, "", onTheDisplay, empty.path());
    expectErrorBoxThenExit(app, 1);
}

// Send Oneway against a stopped server: the oneways the router cannot send
// on end in one "Error" box at a tick, and the program ends when it is closed.
TEST_F(RealBinary, AFailedOnewayIsShownInABoxAndTheProgramEnds)
{
    RefusedPort refused;
    ScratchDir dir;
    dir.write("config", bareConfigAt(refused.port()));
    Child app({client}, "", onTheDisplay, dir.path());
    std::optional<Window> window = dialogOf(app);
    ASSERT_TRUE(window) << "the dialog did not show";

    ASSERT_TRUE(click(*window, onewayButton));
    expectErrorBoxThenExit(app, 0);
}

namespace
{

// A box's text as a user copies it: a click into the text, which sits at the
// top beside the icon, then Ctrl+A and Ctrl+C; none if nothing came of it.
std::optional<std::string>
copiedText(const std::string& box)
{
    std::optional<Window> w = windowOf(box);
    if(!w || !xdotool({"mousemove", "--window", box, "--sync", std::to_string(w->width / 2),
                       std::to_string(w->height / 4), "click", "1"}) ||
       !xdotool({"key", "--window", box, "ctrl+a", "ctrl+c"}))
    {
        return std::nullopt;
    }
    Child clipboard({CLIPBOARD_TEXT_PATH}, "", onTheDisplay);
    if(!clipboard.wait(30s) || clipboard.exitCode() != 0)
    {
        return std::nullopt;
    }
    return clipboard.output();
}

struct RefusedBox
{
    const char* name;
    std::map<std::string, std::string> env;
    const char* title;
    const char* sentence; // %1: the server's port
};

const RefusedBox refusedBoxes[] = {
    {"English", {{"LC_ALL", "en_GB.UTF-8"}}, "Error", "The server at 127.0.0.1:%1 refused the connection."},
    {"German", {{"LC_ALL", "de_DE.UTF-8"}}, "Fehler", "Der Server unter 127.0.0.1:%1 hat die Verbindung abgelehnt."},
};

void
PrintTo(const RefusedBox& b, std::ostream* os)
{
    *os << b.name;
}

class RealBinaryRefused : public RealBinary, public ::testing::WithParamInterface<RefusedBox>
{
};

}

// A Hello to a server that is not there: the box says so in the user's
// words, then gives the failure as a client without the router has it.
TEST_P(RealBinaryRefused, BoxSaysWhatFailedThenTheOriginalFailure)
{
    const RefusedBox& b = GetParam();
    RefusedPort refused;
    ScratchDir dir;
    dir.write("config", bareConfigAt(refused.port()));
    std::map<std::string, std::string> env = onTheDisplay;
    for(const auto& [name, value] : b.env)
    {
        env[name] = value;
    }
    Child app({client}, "", env, dir.path());
    std::optional<Window> window = dialogOf(app);
    ASSERT_TRUE(window) << "the dialog did not show";

    // The failure of one click shows at a later one.
    const std::string title = "^" + std::string(b.title) + "$";
    click(*window, helloButton);
    ASSERT_TRUE(clickUntil(*window, helloButton, [&] { return soon([&] { return hasWindow(app, title); }); }));
    std::optional<std::string> box = findWindow(app.pid(), title);
    ASSERT_TRUE(box) << "no \"" << b.title << "\" box";
    std::optional<std::string> text = copiedText(*box);
    xdotool({"key", "--window", *box, "Return"});
    ASSERT_TRUE(text) << "nothing copied from the box";

    std::string sentence = b.sentence;
    sentence.replace(sentence.find("%1"), 2, std::to_string(refused.port()));
    EXPECT_EQ(0u, text->rfind(sentence + "\n\nsrc/Ice/Network.cpp:", 0)) << *text;
    EXPECT_NE(std::string::npos, text->find("::Ice::ConnectionRefusedException:\nconnection refused")) << *text;
    EXPECT_EQ(std::string::npos, text->find("UnknownLocalException")) << *text;
    std::optional<int> status = exitStatus(app, 60s);
    ASSERT_TRUE(status) << "the client did not exit";
    EXPECT_EQ(0, *status);
}

INSTANTIATE_TEST_SUITE_P(Locales, RealBinaryRefused, ::testing::ValuesIn(refusedBoxes),
                         [](const ::testing::TestParamInfo<RefusedBox>& info) { return std::string(info.param.name); });

// What the desktop learns of the program from its windows, here the box of a
// missing config: the class is the application's name, which the menu
// entry's StartupWMClass names; the title ends in the display name; and the
// window carries the program's icon.
TEST_F(RealBinary, WindowsNameTheProgramAndCarryItsIcon)
{
    ScratchDir empty;
    Child app({client}, "", onTheDisplay, empty.path());
    std::optional<std::string> box = findWindow(app.pid(), "^Error$");
    ASSERT_TRUE(box) << "no \"Error\" box";

    std::smatch entry;
    const std::string desktopEntry = readFile(HELLO_SOURCE_DIR "/client/desktop/entry.desktop.in");
    ASSERT_TRUE(std::regex_search(desktopEntry, entry, std::regex("\nStartupWMClass=([^\n]*)"))) << desktopEntry;
    // The instance, from the program's file name, then the class.
    std::optional<std::string> wmClass = xprop(*box, "WM_CLASS");
    ASSERT_TRUE(wmClass);
    EXPECT_EQ("WM_CLASS(STRING) = \"hello_client\", \"" + entry[1].str() + "\"\n", *wmClass);

    // "Error — Hello World Client", the dash as xprop escapes it.
    std::optional<std::string> name = xprop(*box, "_NET_WM_NAME");
    ASSERT_TRUE(name);
    EXPECT_EQ("_NET_WM_NAME(UTF8_STRING) = \"Error \\342\\200\\224 Hello World Client\"\n", *name);

    // The icon theme's (installed, the 48x48 PNG of hicolor), or else the SVG
    // compiled in, which Qt hands over at several sizes.
    std::optional<std::string> icon = xprop(*box, "_NET_WM_ICON");
    ASSERT_TRUE(icon);
    EXPECT_NE(std::string::npos, icon->find("Icon (")) << icon->substr(0, 200);

    xdotool({"key", "--window", *box, "Return"});
    std::optional<int> status = exitStatus(app, 60s);
    ASSERT_TRUE(status) << "the client did not exit";
    EXPECT_EQ(1, *status);
}

// Wide enough for the window manager's title bar to show "Hello World Client"
// (about 120 pixels in a common title font) beside its icon and buttons
// (about 100), at any scale: the window's size scales with everything else.
TEST_F(RealBinary, WindowFitsItsTitleAtEachScale)
{
    const int titleBar = 220;
    RefusedPort refused;
    ScratchDir dir;
    dir.write("config", bareConfigAt(refused.port()));
    std::map<int, Window> at;
    for(int scale : {1, 2})
    {
        std::map<std::string, std::string> env = onTheDisplay;
        env["QT_SCALE_FACTOR"] = std::to_string(scale);
        Child app({client}, "", env, dir.path());
        std::optional<Window> window = dialogOf(app);
        ASSERT_TRUE(window) << "the dialog did not show at scale " << scale;
        at[scale] = *window;
        expectExitsPromptlyOnClose(*window, app);
    }
    EXPECT_GE(at[1].width, titleBar);
    EXPECT_NEAR(2 * at[1].width, at[2].width, 2);
    EXPECT_NEAR(2 * at[1].height, at[2].height, 2);
}

// The keyboard alone: Alt with a button's underlined letter clicks it.
TEST_F(RealBinaryWithServer, MnemonicsClickTheButtons)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    // Without a window manager the window is not active until given the
    // focus, and shortcuts work in the active window only. Then the keys are
    // typed as a user would, to the focused window.
    auto press = [&](const char* keys) {
        xdotool({"windowfocus", "--sync", window.id});
        xdotool({"key", keys});
    };
    auto greeted = [&] { return hello->lineStartingWith("Hello World!", 10s).has_value(); };

    // As with clicks, keys that come before the window takes input are lost.
    bool hellos = false;
    for(int attempt = 0; attempt < 5 && !hellos; ++attempt)
    {
        press("alt+h");
        hellos = greeted();
    }
    EXPECT_TRUE(hellos) << "Alt+H sent no Hello";

    press("alt+o");
    EXPECT_TRUE(greeted()) << "Alt+O started no oneways";
    press("alt+o");

    press("alt+s");
    EXPECT_TRUE(hello->lineStartingWith("Shutting down...", 10s)) << "Alt+S asked for no shutdown";
    EXPECT_TRUE(hello->wait(60s));

    expectExitsPromptlyOnClose(window, *app);
}

namespace
{

// The locale of the user's environment chooses the program's language.
struct Spoken
{
    const char* name;
    std::map<std::string, std::string> env;
    const char* error; // the title of the box of a missing config
};

const Spoken spoken[] = {
    {"German", {{"LC_ALL", "de_DE.UTF-8"}}, "Fehler"},
    // Qt takes the first of LANGUAGE's languages, before the locale.
    {"GermanFirstInLanguage", {{"LC_ALL", ""}, {"LANG", "fr_FR.UTF-8"}, {"LANGUAGE", "de:fr"}}, "Fehler"},
    // The first language it has a translation for.
    {"FrenchThenGerman", {{"LC_ALL", ""}, {"LANG", "fr_FR.UTF-8"}, {"LANGUAGE", "fr:de"}}, "Fehler"},
    {"English", {{"LC_ALL", "en_GB.UTF-8"}}, "Error"},
    // No translation: the source texts.
    {"French", {{"LC_ALL", "fr_FR.UTF-8"}}, "Error"},
};

void
PrintTo(const Spoken& s, std::ostream* os)
{
    *os << s.name;
}

class RealBinaryLanguage : public RealBinary, public ::testing::WithParamInterface<Spoken>
{
};

}

TEST_P(RealBinaryLanguage, BoxSpeaksTheUsersLanguage)
{
    std::map<std::string, std::string> env = onTheDisplay;
    for(const auto& [name, value] : GetParam().env)
    {
        env[name] = value;
    }
    ScratchDir empty;
    Child app({client}, "", env, empty.path());

    std::optional<std::string> box = findWindow(app.pid(), "^" + std::string(GetParam().error) + "$");
    ASSERT_TRUE(box) << "no \"" << GetParam().error << "\" box";
    xdotool({"key", "--window", *box, "Return"});
    std::optional<int> status = exitStatus(app, 60s);
    ASSERT_TRUE(status) << "the client did not exit";
    EXPECT_EQ(1, *status);
}

INSTANTIATE_TEST_SUITE_P(Locales, RealBinaryLanguage, ::testing::ValuesIn(spoken),
                         [](const ::testing::TestParamInfo<Spoken>& info) { return std::string(info.param.name); });

namespace
{

// Failures the window reports itself, and calls answered at exit, print
// nothing unless Ice's warnings or traces are asked for.
struct StderrCase
{
    const char* name;
    std::vector<std::string> args;
    bool warned;        // Ice's dispatch warnings
    const char* traced; // a trace that must be there; null: none asked for
};

const StderrCase stderrCases[] = {
    {"Default", {}, false, nullptr},
    {"WarningsAsked", {"--Ice.Warn.Dispatch=1"}, true, nullptr},
    {"RetryTraceAsked", {"--Ice.Trace.Retry=1"}, false, "Retry: "},
};

void
PrintTo(const StderrCase& c, std::ostream* os)
{
    *os << c.name;
}

class RealBinaryStderr : public RealBinary, public ::testing::WithParamInterface<StderrCase>
{
protected:
    // What the client wrote to stderr, once it has exited.
    std::string run(const std::string& config, const std::function<void(const Window&, Child&)>& drive)
    {
        ScratchDir dir;
        dir.write("config", config);
        const std::string errors = dir.path() + "/stderr";
        std::vector<std::string> argv = {client};
        argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
        {
            Child app(argv, errors, onTheDisplay, dir.path());
            std::optional<Window> window = dialogOf(app);
            EXPECT_TRUE(window) << "the dialog did not show";
            if(window)
            {
                drive(*window, app);
            }
            EXPECT_TRUE(exitStatus(app, promptExit)) << "the client did not exit";
        }
        return withoutWeakGateWarning(readFile(errors));
    }

    // retried: whether the run had something the asked-for trace shows.
    void expectAsAsked(const std::string& errors, bool retried)
    {
        const StderrCase& c = GetParam();
        EXPECT_EQ(c.warned, errors.find("warning: dispatch exception") != std::string::npos) << errors;
        if(!c.warned)
        {
            // Ice's logger marks its warnings "-! " and its errors "!! ".
            EXPECT_EQ(std::string::npos, errors.find("-! ")) << errors;
            EXPECT_EQ(std::string::npos, errors.find("!! ")) << errors;
        }
        if(c.traced && retried)
        {
            EXPECT_NE(std::string::npos, errors.find(c.traced)) << errors;
        }
    }
};

}

TEST_P(RealBinaryStderr, AFailedHelloReportedInTheBoxPrintsOnlyWhatWasAskedFor)
{
    RefusedPort refused;
    const std::string errors = run(bareConfigAt(refused.port()), [](const Window& window, Child& app) {
        // The click after the failed one shows its failure, and the box ends the client.
        click(window, helloButton);
        usleep(300 * 1000);
        EXPECT_TRUE(clickUntil(window, helloButton, [&] { return soon([&] { return hasWindow(app, "^Error$"); }); }));
        if(std::optional<std::string> box = findWindow(app.pid(), "^Error$"))
        {
            xdotool({"key", "--window", *box, "Return"});
        }
    });
    expectAsAsked(errors, true);
}

TEST_P(RealBinaryStderr, ClosedWithHellosOutstandingPrintsOnlyWhatWasAskedFor)
{
    SilentPeer peer(true);
    const std::string errors = run(bareConfigAt(peer.port()), [&](const Window& window, Child&) {
        ASSERT_TRUE(clickUntil(window, helloButton, [&] { return soon([&] { return peer.accepted() > 0; }); }));
        for(int i = 0; i < 4; ++i)
        {
            EXPECT_TRUE(click(window, helloButton));
        }
        usleep(300 * 1000);
        closeDialog(window);
    });
    expectAsAsked(errors, false);
}

INSTANTIATE_TEST_SUITE_P(Cases, RealBinaryStderr, ::testing::ValuesIn(stderrCases),
                         [](const ::testing::TestParamInfo<StderrCase>& info) { return std::string(info.param.name); });
