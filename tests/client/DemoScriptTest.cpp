// scripts/demo and scripts/screenshot as a user runs them, on the built
// binaries: however they end, they leave no process and no scratch directory
// behind, and exit as the client did.

#include <Child.h>
#include <Display.h>
#include <Files.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{

// Every process the script starts inherits this variable: the processes that
// carry the value are the script and what it started, and nothing else.
const char* const markVariable = "HELLO_DEMO_TEST_RUN";

std::string
uniqueMark()
{
    static int runs = 0;
    return std::to_string(getpid()) + "-" + std::to_string(++runs);
}

std::string
contentsOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The processes whose environment holds markVariable=mark, and whose name
// is comm unless that is empty.
std::vector<pid_t>
marked(const std::string& mark, const std::string& comm = std::string())
{
    const std::string wanted = std::string(markVariable) + "=" + mark;
    std::vector<pid_t> found;
    for(const auto& entry : std::filesystem::directory_iterator("/proc"))
    {
        const std::string name = entry.path().filename();
        if(name.find_first_not_of("0123456789") != std::string::npos)
        {
            continue;
        }
        const std::string environ = contentsOf(entry.path().string() + "/environ");
        bool carries = false;
        for(std::string::size_type at = 0; at < environ.size() && !carries;)
        {
            std::string::size_type end = environ.find('\0', at);
            if(end == std::string::npos)
            {
                end = environ.size();
            }
            carries = environ.compare(at, end - at, wanted) == 0;
            at = end + 1;
        }
        if(carries && (comm.empty() || contentsOf(entry.path().string() + "/comm") == comm + "\n"))
        {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

std::string
listed(const std::vector<pid_t>& pids)
{
    std::string text;
    for(pid_t pid : pids)
    {
        std::string cmdline = contentsOf("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        text += "\n  " + std::to_string(pid) + ": " + cmdline;
    }
    return text;
}

bool
isEmptyDir(const std::string& path)
{
    return std::filesystem::is_empty(path);
}

// One of the scripts on the build tree as it is, its scratch directories
// made under tmp(), its stderr in a file.
class ScriptRun
{
public:
    explicit ScriptRun(const std::string& name, const std::vector<std::string>& args = {},
                       const std::string& buildDir = HELLO_BUILD_DIR) :
        mark(uniqueMark()),
        script(command(name, args), _log.path() + "/stderr", environment(buildDir), _log.path())
    {
    }

    std::string tmp() const { return _tmp.path(); }
    std::string stderrText() const { return readFile(_log.path() + "/stderr"); }

    // The client the script started, once it runs.
    std::optional<pid_t> client()
    {
        for(int i = 0; i < 600; ++i)
        {
            std::vector<pid_t> clients = marked(mark, "hello_client");
            if(!clients.empty())
            {
                return clients.front();
            }
            if(script.wait(0ms))
            {
                return std::nullopt;
            }
            usleep(100 * 1000);
        }
        return std::nullopt;
    }

    // The processes it started are gone. xvfb-run stops its Xvfb without
    // waiting for it, so this allows the display a few seconds to go.
    std::vector<pid_t> leftOver() const
    {
        std::vector<pid_t> left = marked(mark);
        for(int i = 0; i < 100 && !left.empty(); ++i)
        {
            usleep(100 * 1000);
            left = marked(mark);
        }
        return left;
    }

private:
    static std::vector<std::string> command(const std::string& name, std::vector<std::string> args)
    {
        args.insert(args.begin(), std::string(HELLO_SOURCE_DIR) + "/scripts/" + name);
        return args;
    }

    std::map<std::string, std::string> environment(const std::string& buildDir) const
    {
        std::map<std::string, std::string> env = onTheDisplay;
        env["BUILD"] = "0";
        env["BUILD_DIR"] = buildDir;
        env["TMPDIR"] = _tmp.path();
        // Else Qt makes its runtime directory under TMPDIR, and keeps it.
        env["XDG_RUNTIME_DIR"] = _runtime.path();
        env[markVariable] = mark;
        return env;
    }

    ScratchDir _tmp;
    ScratchDir _runtime;
    ScratchDir _log;

public:
    const std::string mark;
    Child script;
};

// A way to end the demo, and the status the script then exits with.
struct Ending
{
    const char* name;
    std::function<void(pid_t script, pid_t client, const std::string& window)> end;
    int status;
};

void
PrintTo(const Ending& e, std::ostream* os)
{
    *os << e.name;
}

class DemoScript : public ::testing::TestWithParam<Ending>
{
protected:
    void SetUp() override
    {
        const std::string whyNot = whyNoRealDisplay();
        if(!whyNot.empty())
        {
            GTEST_SKIP() << whyNot;
        }
        // A shell cannot trap a signal it was started with ignored, and the
        // script inherits ours.
        signal(SIGINT, SIG_DFL);
    }
};

}

TEST_P(DemoScript, EndsAsTheClientDidAndLeavesNothingBehind)
{
    const Ending& ending = GetParam();
    ScriptRun demo("demo");

    std::optional<pid_t> client = demo.client();
    ASSERT_TRUE(client) << "the client did not start\n" << demo.stderrText();
    std::optional<std::string> window = findWindow(*client, "^Hello World Client$");
    ASSERT_TRUE(window) << "the dialog did not show\n" << demo.stderrText();

    ending.end(demo.script.pid(), *client, *window);
    ASSERT_TRUE(demo.script.wait(60s)) << "the script did not end\n" << demo.stderrText();
    EXPECT_EQ(ending.status, demo.script.exitCode()) << demo.stderrText();

    std::vector<pid_t> left = demo.leftOver();
    EXPECT_TRUE(left.empty()) << "left running:" << listed(left);
    EXPECT_TRUE(isEmptyDir(demo.tmp())) << "its scratch directory is left in " << demo.tmp();
    // What the server prints is shown.
    EXPECT_NE(std::string::npos, demo.script.output().find("ready: ")) << demo.script.output();
}

INSTANTIATE_TEST_SUITE_P(
    Endings, DemoScript,
    ::testing::Values(
        // Escape rejects the dialog, as closing it does.
        Ending{"WindowClosed", [](pid_t, pid_t, const std::string& w) { xdotool({"key", "--window", w, "Escape"}); },
               0},
        // A crash: the script passes on the status a shell gives it.
        Ending{"ClientKilled", [](pid_t, pid_t client, const std::string&) { kill(client, SIGKILL); }, 128 + SIGKILL},
        // Ctrl-C, at the script alone rather than its whole process group.
        Ending{"Interrupted", [](pid_t script, pid_t, const std::string&) { kill(script, SIGINT); }, 128 + SIGINT},
        Ending{"Terminated", [](pid_t script, pid_t, const std::string&) { kill(script, SIGTERM); }, 128 + SIGTERM}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

TEST(DemoScriptWithoutBuild, SaysSoAndLeavesNothingBehind)
{
    ScratchDir empty;
    ScriptRun demo("demo", {}, empty.path());
    ASSERT_TRUE(demo.script.wait(60s)) << "the script did not end";
    EXPECT_EQ(1, demo.script.exitCode());
    EXPECT_NE(std::string::npos, demo.stderrText().find("is not built")) << demo.stderrText();
    EXPECT_TRUE(marked(demo.mark).empty());
    EXPECT_TRUE(isEmptyDir(demo.tmp()));
}

// scripts/screenshot brings its own display.
class ScreenshotScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if(system("command -v xdotool >/dev/null && command -v import >/dev/null && command -v xvfb-run >/dev/null") != 0)
        {
            GTEST_SKIP() << "xdotool, ImageMagick or xvfb-run is missing (scripts/install-deps --screenshot)";
        }
        signal(SIGINT, SIG_DFL);
    }

    ScratchDir _out;
    const std::string _picture = _out.path() + "/window.png";
};

TEST_F(ScreenshotScript, TakesThePictureClosesTheWindowAndLeavesNothingBehind)
{
    ScriptRun shot("screenshot", {_picture});
    ASSERT_TRUE(shot.script.wait(120s)) << "the script did not end\n" << shot.stderrText();
    EXPECT_EQ(0, shot.script.exitCode()) << shot.stderrText();
    EXPECT_EQ("\x89PNG", readFile(_picture).substr(0, 4)) << shot.stderrText();

    std::vector<pid_t> left = shot.leftOver();
    EXPECT_TRUE(left.empty()) << "left running:" << listed(left);
    // xvfb-run's own files are there too, until it cleans up.
    EXPECT_TRUE(isEmptyDir(shot.tmp())) << "a scratch directory is left in " << shot.tmp();
}

TEST_F(ScreenshotScript, InterruptedLeavesNothingBehind)
{
    ScriptRun shot("screenshot", {_picture});
    ASSERT_TRUE(shot.client()) << "the client did not start\n" << shot.stderrText();
    kill(shot.script.pid(), SIGINT);
    ASSERT_TRUE(shot.script.wait(60s)) << "the script did not end\n" << shot.stderrText();
    EXPECT_EQ(128 + SIGINT, shot.script.exitCode()) << shot.stderrText();

    std::vector<pid_t> left = shot.leftOver();
    EXPECT_TRUE(left.empty()) << "left running:" << listed(left);
    EXPECT_TRUE(isEmptyDir(shot.tmp())) << "a scratch directory is left in " << shot.tmp();
}
