// The shipped hello_client binary on a Wayland desktop: a weston of the
// test's own, asked through its debug protocol what windows it shows.

#include <Child.h>
#include <Compositor.h>
#include <Descendants.h>
#include <Display.h>
#include <Files.h>
#include <Net.h>
#include <RecordingServer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

const char* const appId = "org.example.HelloClient";
const char* const dialogTitle = "Hello World Client";
// A box's title, as for the X display: its own, then the program's name.
const char* const errorTitle = "Error \u2014 Hello World Client";

std::string
env(const char* name, const char* fallback)
{
    const char* value = getenv(name);
    return value && *value ? value : fallback;
}

// The client on that desktop, in a working directory with this config
// (none: no file), its stderr kept there.
class ClientOn
{
public:
    ClientOn(const Compositor& desktop, const std::optional<std::string>& config)
    {
        if(config)
        {
            _dir.write("config", *config);
        }
        std::map<std::string, std::string> environment = onTheDisplay;
        for(const auto& [name, value] : desktop.session())
        {
            environment[name] = value;
        }
        // scripts/test-package points HELLO_CLIENT at the installed package's.
        _app.reset(new Child({env("HELLO_CLIENT", HELLO_CLIENT_PATH)}, errorsPath(), environment, _dir.path()));
    }

    Child& app() { return *_app; }
    std::string errors() const { return readFile(errorsPath()); }

private:
    std::string errorsPath() const { return _dir.path() + "/stderr"; }

    ScratchDir _dir;
    std::unique_ptr<Child> _app;
};

// The windows it shows, for messages.
std::string
windowsOf(Compositor& desktop)
{
    std::optional<std::vector<Toplevel>> all = desktop.toplevels();
    if(!all)
    {
        return "(weston-debug failed)\n";
    }
    std::string text;
    for(const Toplevel& t : *all)
    {
        text += "window of " + std::to_string(t.pid) + ": '" + t.title + "' of " + t.appId + "\n";
    }
    return text.empty() ? "no window\n" : text;
}

class Wayland : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The helpers weston starts, left behind, would be init's.
        adoptOrphans();
    }

    // Ends the session as a desktop's ends: the compositor quits. The client
    // then ends by itself with this status, and nothing of the session runs on.
    void expectEndsWithTheSession(Compositor& desktop, ClientOn& client, int expected)
    {
        std::optional<int> compositorStatus = desktop.quit();
        ASSERT_TRUE(compositorStatus) << "weston did not quit";
        EXPECT_EQ(0, *compositorStatus) << desktop.log();
        ASSERT_TRUE(client.app().wait(60s)) << "the client still ran after the compositor quit\n" << client.errors();
        EXPECT_EQ(expected, client.app().exitCode()) << client.errors();
        // Ice's logger marks its errors "!! ": the teardown had none. The
        // process ends without exit(), so an instrumented build's report
        // would not change its status.
        EXPECT_EQ(std::string::npos, client.errors().find("!! ")) << client.errors();
        EXPECT_EQ(std::string::npos, client.errors().find("Sanitizer")) << client.errors();
        // Weston's own clients, its shell and keyboard, end as soon as it does.
        auto sessionLeft = [&] {
            std::set<pid_t> left = runningDescendants();
            left.erase(desktop.xServer());
            return left;
        };
        std::set<pid_t> left = sessionLeft();
        for(auto deadline = std::chrono::steady_clock::now() + 60s;
            !left.empty() && std::chrono::steady_clock::now() < deadline; left = sessionLeft())
        {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(left.empty()) << left.size() << " processes of the session still run, the first "
                                  << (left.empty() ? std::string() : readFile("/proc/" + std::to_string(*left.begin()) + "/cmdline"));
    }
};

// What the desktop shows, and how the program ends with the session there.
struct Shown
{
    const char* name;
    bool config;        // a config with a real server's proxy; else none at all
    const char* title;  // of the window that shows
    int status;         // when the session ends with it open
};

const Shown shown[] = {
    {"TheDialog", true, dialogTitle, 0},
    // The start-up's box of a missing config: as after its Ok.
    {"TheBoxOfAMissingConfig", false, errorTitle, 1},
};

void
PrintTo(const Shown& s, std::ostream* os)
{
    *os << s.name;
}

class WaylandShown : public Wayland, public ::testing::WithParamInterface<Shown>
{
};

}

TEST_P(WaylandShown, WindowMapsWithItsTitleAndAppIdAndEndsWithTheSession)
{
    Compositor desktop(Compositor::Backend::Headless);
    if(!desktop.whyNot().empty())
    {
        GTEST_SKIP() << desktop.whyNot();
    }
    RecordingServer server;
    ClientOn client(desktop, GetParam().config ? std::optional<std::string>(bareConfigAt(server.port()))
                                               : std::nullopt);

    std::optional<Toplevel> window = desktop.waitForWindow(client.app().pid(), GetParam().title);
    ASSERT_TRUE(window) << "no window \"" << GetParam().title << "\" mapped\n"
                        << windowsOf(desktop) << client.errors();
    EXPECT_EQ(appId, window->appId);
    EXPECT_GT(window->width, 0);
    EXPECT_GT(window->height, 0);

    expectEndsWithTheSession(desktop, client, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Headless, WaylandShown, ::testing::ValuesIn(shown),
                         [](const ::testing::TestParamInfo<Shown>& info) { return std::string(info.param.name); });

namespace
{

// Keys typed into the desktop until the server has heard that many more
// requests: those typed before the window takes input are lost.
bool
typeUntilHeard(Compositor& desktop, const std::string& keys, RecordingServer& server, size_t more)
{
    const size_t before = server.count();
    for(int attempt = 0; attempt < 5; ++attempt)
    {
        if(desktop.type(keys) && server.waitFor(before + more, 10s))
        {
            return true;
        }
    }
    return false;
}

class WaylandSeat : public Wayland
{
protected:
    void SetUp() override
    {
        Wayland::SetUp();
        _desktop.reset(new Compositor(Compositor::Backend::X11));
        if(!_desktop->whyNot().empty())
        {
            GTEST_SKIP() << _desktop->whyNot();
        }
    }

    std::unique_ptr<Compositor> _desktop;
};

}

// The keyboard of the desktop's seat: Alt+H says Hello, Alt+O starts the
// oneways, and the session ends while they flow.
TEST_F(WaylandSeat, HelloAndOnewaysFromTheKeyboardThenTheSessionEnds)
{
    RecordingServer server;
    ClientOn client(*_desktop, bareConfigAt(server.port()));
    ASSERT_TRUE(_desktop->waitForWindow(client.app().pid(), dialogTitle)) << client.errors() << _desktop->log();

    ASSERT_TRUE(typeUntilHeard(*_desktop, "alt+h", server, 1)) << "Alt+H sent no Hello\n" << client.errors();
    const Request hello = server.requests().front();
    EXPECT_EQ("sayHello", hello.operation);
    EXPECT_FALSE(hello.oneway);

    ASSERT_TRUE(typeUntilHeard(*_desktop, "alt+o", server, 2)) << "Alt+O started no oneways\n" << client.errors();
    EXPECT_TRUE(server.requests().back().oneway);

    expectEndsWithTheSession(*_desktop, client, 0);
}

// A failed Hello's box open, in the event loop of its own, when the session
// ends: the program ends as with its window.
TEST_F(WaylandSeat, TheSessionEndsWhileAFailureBoxIsOpen)
{
    RefusedPort refused;
    ClientOn client(*_desktop, bareConfigAt(refused.port()));
    ASSERT_TRUE(_desktop->waitForWindow(client.app().pid(), dialogTitle)) << client.errors() << _desktop->log();

    // The failure of one Hello shows at the next.
    std::optional<Toplevel> box;
    for(int attempt = 0; attempt < 10 && !box; ++attempt)
    {
        _desktop->type("alt+h");
        box = _desktop->waitForWindow(client.app().pid(), errorTitle, 2s);
    }
    ASSERT_TRUE(box) << "no \"Error\" box\n" << windowsOf(*_desktop) << client.errors();
    EXPECT_EQ(appId, box->appId);

    expectEndsWithTheSession(*_desktop, client, 0);
}
