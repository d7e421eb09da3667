// The shipped hello_client binary in a real X display, driven with xdotool.

#include <Child.h>
#include <Gui.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{

// The client in the real X display, not on the offscreen platform. The test
// display has no desktop bus: without disabling it, Qt's attempt to reach one
// leaks inside libdbus, which fails the instrumented runs.
const std::map<std::string, std::string> onTheDisplay = {{"QT_QPA_PLATFORM", ""},
                                                         {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};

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

// Runs xdotool and returns its output, or none if it failed or hung.
std::optional<std::string>
xdotool(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 60s)
{
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child tool(argv);
    if(exitStatus(tool, timeout) != 0)
    {
        return std::nullopt;
    }
    return tool.output();
}

// The id of the first visible window of that process whose name matches.
std::optional<std::string>
findWindow(pid_t pid, const std::string& name)
{
    std::optional<std::string> ids =
        xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(pid), "--name", name});
    if(!ids || ids->empty())
    {
        return std::nullopt;
    }
    return ids->substr(0, ids->find('\n'));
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
        if(env("DISPLAY").empty())
        {
            GTEST_SKIP() << "no X display (scripts/test runs this under xvfb-run)";
        }
        if(system("command -v xdotool >/dev/null 2>&1") != 0)
        {
            GTEST_SKIP() << "xdotool is not installed (scripts/install-deps installs it)";
        }
        // scripts/test-package points HELLO_CLIENT at the installed package's.
        client = env("HELLO_CLIENT", HELLO_CLIENT_PATH);
        server = HELLO_SERVER_PATH;
        ASSERT_FALSE(client.empty());
        ASSERT_FALSE(server.empty());
    }

    std::string client;
    std::string server;
};

}

TEST_F(RealBinary, HelloReachesTheServerAndClosingExitsZero)
{
    Child hello({server, "--Hello.Endpoints=tcp -h 127.0.0.1"});
    std::optional<std::string> proxy = hello.lineStartingWith("ready: ", 30s);
    ASSERT_TRUE(proxy) << hello.output();

    ScratchDir dir;
    dir.write("config", "Hello.Proxy=" + *proxy + "\n");
    Child app({client}, "", onTheDisplay, dir.path());

    std::optional<std::string> window = findWindow(app.pid(), "^Hello World Client$");
    ASSERT_TRUE(window) << "the dialog did not show";

    // "Hello" is the top one of the three stacked buttons.
    std::optional<std::string> geometry = xdotool({"getwindowgeometry", "--shell", *window});
    ASSERT_TRUE(geometry);
    int width = 0, height = 0;
    std::istringstream fields(*geometry);
    for(std::string f; std::getline(fields, f);)
    {
        if(f.compare(0, 6, "WIDTH=") == 0)
        {
            width = std::stoi(f.substr(6));
        }
        else if(f.compare(0, 7, "HEIGHT=") == 0)
        {
            height = std::stoi(f.substr(7));
        }
    }
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    // A click that lands before the window takes input is lost, so try a few.
    bool heard = false;
    for(int attempt = 0; attempt < 5 && !heard; ++attempt)
    {
        ASSERT_TRUE(xdotool({"mousemove", "--window", *window, "--sync", std::to_string(width / 2),
                             std::to_string(height / 6), "click", "1"}));
        heard = hello.lineStartingWith("Hello World!", 10s).has_value();
    }
    EXPECT_TRUE(heard) << hello.output();

    // Escape rejects the dialog. The key's release finds the window gone, so
    // xdotool's own status says nothing.
    xdotool({"key", "--window", *window, "Escape"});
    std::optional<int> status = exitStatus(app, 60s);
    ASSERT_TRUE(status) << "the client did not exit";
    EXPECT_EQ(0, *status);
}

TEST_F(RealBinary, NoConfigShowsErrorAndExitsOne)
{
    ScratchDir empty;
    Child app({client}, "", onTheDisplay, empty.path());

    std::optional<std::string> box = findWindow(app.pid(), "^Error$");
    ASSERT_TRUE(box) << "no \"Error\" box";
    xdotool({"key", "--window", *box, "Return"});
    std::optional<int> status = exitStatus(app, 60s);
    ASSERT_TRUE(status) << "the client did not exit";
    EXPECT_EQ(1, *status);
}
