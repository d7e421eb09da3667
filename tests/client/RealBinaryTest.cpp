// The shipped hello_client binary in a real X display, driven with xdotool.

#include <Gui.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{

// A child process with its stdout on a pipe; killed if still running at the end.
class Child
{
public:
    Child(const std::vector<std::string>& args, const std::string& cwd = std::string())
    {
        int out[2];
        if(pipe(out) != 0)
        {
            throw std::runtime_error("pipe failed");
        }
        _pid = fork();
        if(_pid == 0)
        {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            if(!cwd.empty() && chdir(cwd.c_str()) != 0)
            {
                _exit(126);
            }
            // The real X display, not the offscreen platform. The test display
            // has no desktop bus: without this, Qt's attempt to reach one leaks
            // inside libdbus, which fails the instrumented runs.
            unsetenv("QT_QPA_PLATFORM");
            setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
            std::vector<char*> argv;
            for(const std::string& a : args)
            {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        _out = out[0];
        fcntl(_out, F_SETFL, O_NONBLOCK);
    }

    ~Child()
    {
        if(!_status)
        {
            ::kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        close(_out);
    }

    pid_t pid() const { return _pid; }

    // The exit status, or none if it has not exited within the time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout)
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        while(!_status)
        {
            int status;
            pid_t r = waitpid(_pid, &status, WNOHANG);
            if(r == _pid)
            {
                _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            else if(Clock::now() > deadline)
            {
                break;
            }
            else
            {
                read();
                std::this_thread::sleep_for(10ms);
            }
        }
        read();
        return _status;
    }

    // Waits for a line of output that starts with prefix and returns the rest of it.
    std::optional<std::string> line(const std::string& prefix, std::chrono::milliseconds timeout)
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        while(true)
        {
            std::istringstream lines(_output);
            std::string l;
            while(std::getline(lines, l))
            {
                if(l.compare(0, prefix.size(), prefix) == 0 && !lines.eof())
                {
                    return l.substr(prefix.size());
                }
            }
            if(Clock::now() > deadline)
            {
                return std::nullopt;
            }
            pollfd p = {_out, POLLIN, 0};
            poll(&p, 1, 50);
            read();
        }
    }

    const std::string& output()
    {
        read();
        return _output;
    }

private:
    void read()
    {
        char buf[4096];
        ssize_t n;
        while((n = ::read(_out, buf, sizeof(buf))) > 0)
        {
            _output.append(buf, static_cast<size_t>(n));
        }
    }

    pid_t _pid;
    int _out;
    std::string _output;
    std::optional<int> _status;
};

// Runs xdotool and returns its output, or none if it failed or hung.
std::optional<std::string>
xdotool(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 60s)
{
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child tool(argv);
    std::optional<int> status = tool.wait(timeout);
    if(!status || *status != 0)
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
        client = HELLO_CLIENT_PATH;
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
    std::optional<std::string> proxy = hello.line("ready: ", 30s);
    ASSERT_TRUE(proxy) << hello.output();

    ScratchDir dir;
    dir.write("config", "Hello.Proxy=" + *proxy + "\n");
    Child app({client}, dir.path());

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
        heard = hello.line("Hello World!", 10s).has_value();
    }
    EXPECT_TRUE(heard) << hello.output();

    // Escape rejects the dialog. The key's release finds the window gone, so
    // xdotool's own status says nothing.
    xdotool({"key", "--window", *window, "Escape"});
    std::optional<int> status = app.wait(60s);
    ASSERT_TRUE(status) << "the client did not exit";
    EXPECT_EQ(0, *status);
}

TEST_F(RealBinary, NoConfigShowsErrorAndExitsOne)
{
    ScratchDir empty;
    Child app({client}, empty.path());

    std::optional<std::string> box = findWindow(app.pid(), "^Error$");
    ASSERT_TRUE(box) << "no \"Error\" box";
    xdotool({"key", "--window", *box, "Return"});
    std::optional<int> status = app.wait(60s);
    ASSERT_TRUE(status) << "the client did not exit";
    EXPECT_EQ(1, *status);
}
