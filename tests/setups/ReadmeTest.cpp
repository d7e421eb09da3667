// The documented set-ups as a new user pastes them: every block of a set-up's
// section, in order, in one bash from an empty directory, after the blocks
// that name the source tree's programs and the helpers that wait for a
// service. The real client on the real display, the bundled server and the
// real services; as root, and also as an unprivileged user where the tests
// run as root. Only the examples' fixed ports are changed, in the blocks and
// in the example files alike, so that runs can share the machine. The last
// step stops the set-up's services: nothing of them may outlive it.

#include <Display.h>
#include <Net.h>
#include <Setups.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <signal.h>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{

const char* const setUpsPage = HELLO_SOURCE_DIR "/docs/setups.md";

// An indented code block of the set-ups' page and the heading it stands under.
struct Block
{
    std::string heading;
    std::string text;
};

std::vector<Block>
pageBlocks()
{
    static const std::regex headingLine("#+ .*");
    std::vector<Block> blocks;
    std::string heading;
    std::string previous;
    bool inBlock = false;
    for(const std::string& line : lines(readFile(setUpsPage)))
    {
        const bool indented = line.compare(0, 4, "    ") == 0;
        if(!inBlock && indented && previous.empty())
        {
            blocks.push_back(Block{heading, std::string()});
            inBlock = true;
        }
        else if(inBlock && !indented && !line.empty())
        {
            inBlock = false;
        }
        if(inBlock)
        {
            blocks.back().text += (line.empty() ? line : line.substr(4)) + "\n";
        }
        else if(std::regex_match(line, headingLine))
        {
            heading = line.substr(line.find(' ') + 1);
        }
        previous = line;
    }
    return blocks;
}

// A block of property lines is a config's text, not commands.
bool
isConfigText(const std::string& text)
{
    static const std::regex property("^[A-Za-z0-9]+\\.[A-Za-z0-9.]+=.*$");
    for(const std::string& line : lines(text))
    {
        if(!line.empty() && !std::regex_match(line, property))
        {
            return false;
        }
    }
    return true;
}

const Block&
blockContaining(const std::vector<Block>& blocks, const std::string& text)
{
    for(const Block& b : blocks)
    {
        if(b.text.find(text) != std::string::npos)
        {
            return b;
        }
    }
    throw std::runtime_error(std::string(setUpsPage) + " has no block with " + text);
}

// The examples' fixed ports, each made a free one, as whole numbers only.
std::string
withPorts(std::string text, const std::map<int, int>& ports)
{
    for(const auto& [from, to] : ports)
    {
        text = std::regex_replace(text, std::regex("\\b" + std::to_string(from) + "\\b"), std::to_string(to));
    }
    return text;
}

struct SetUp
{
    const char* name;
    const char* heading;
    bool logIn; // Glacier2's login dialog comes first
};

const SetUp setUps[] = {
    {"Tls", "TLS to the server", false},
    {"IceGrid", "A server located through IceGrid", false},
    {"ReplicaGroup", "Replicated servers: an IceGrid replica group", false},
    {"Glacier2", "Servers behind a Glacier2 router", true},
    {"Glacier2Tls", "Glacier2 over TLS", false},
};

// The step that stops a set-up's services.
const char* const stopStep = "kill $(jobs -p)";

// The live processes of a session (zombies are gone but for their parent's
// wait), each as its pid and command line.
std::vector<std::string>
processesOf(pid_t session)
{
    std::vector<std::string> found;
    std::error_code ignored;
    for(const auto& entry : std::filesystem::directory_iterator("/proc", ignored))
    {
        const std::string name = entry.path().filename();
        if(name.find_first_not_of("0123456789") != std::string::npos)
        {
            continue;
        }
        const std::string stat = readFile(entry.path() / "stat");
        const std::string::size_type end = stat.rfind(')');
        if(end == std::string::npos)
        {
            continue; // gone meanwhile
        }
        std::istringstream fields(stat.substr(end + 1));
        char state = 0;
        pid_t parent = 0, group = 0, sid = 0;
        fields >> state >> parent >> group >> sid;
        if(sid == session && state != 'Z' && state != 'X')
        {
            std::string command = readFile(entry.path() / "cmdline");
            std::replace(command.begin(), command.end(), '\0', ' ');
            found.push_back(name + " " + command);
        }
    }
    return found;
}

const char* const password = "pasted-secret";
const uid_t nobody = 65534;

struct Run
{
    SetUp setUp;
    bool asUser; // an unprivileged user's, from root
};

void
PrintTo(const Run& r, std::ostream* os)
{
    *os << r.setUp.name << (r.asUser ? " as a user" : "");
}

class Readme : public ::testing::TestWithParam<Run>
{
protected:
    void SetUp() override
    {
        const std::string whyNot = whyNoRealDisplay();
        if(!whyNot.empty())
        {
            GTEST_SKIP() << whyNot;
        }
        if(GetParam().asUser && (geteuid() != 0 || system("command -v setpriv >/dev/null 2>&1") != 0))
        {
            GTEST_SKIP() << "runs as another user only from root, with setpriv";
        }
    }

    void TearDown() override
    {
        // The services the blocks left in the background, with their shell's
        // process group.
        if(_group > 0)
        {
            ::kill(-_group, SIGTERM);
            usleep(300 * 1000);
            ::kill(-_group, SIGKILL);
        }
    }

    // The script: the source tree's names and the helpers, from the root of
    // a tree of the build's programs and the examples, then the set-up's
    // blocks from an empty directory.
    std::string script(const std::map<int, int>& ports)
    {
        const std::vector<Block> blocks = pageBlocks();
        const std::string client = envOr("HELLO_CLIENT", HELLO_CLIENT_PATH);
        std::filesystem::create_directories(_tree.path() + "/client/examples");
        std::filesystem::create_directories(_tree.path() + "/build/server");
        std::filesystem::create_directories(_tree.path() + "/build/client");
        for(const auto& f : std::filesystem::directory_iterator(HELLO_SOURCE_DIR "/client/examples"))
        {
            _tree.write("client/examples/" + f.path().filename().string(), withPorts(readFile(f.path()), ports));
        }
        std::filesystem::create_symlink(HELLO_SERVER_PATH, _tree.path() + "/build/server/hello_server");
        std::filesystem::create_symlink(client, _tree.path() + "/build/client/hello_client");

        std::string s = "cd '" + _tree.path() + "'\n";
        s += blockContaining(blocks, "CLIENT=$PWD/build/client/hello_client").text;
        s += blockContaining(blocks, "waitfor()").text;
        s += "cd '" + _empty.path() + "'\n";
        int steps = 0;
        bool stopped = false;
        for(const Block& b : blocks)
        {
            if(b.heading == GetParam().setUp.heading && !isConfigText(b.text))
            {
                // The steps' status is the client's, the step before the stop.
                const bool stop = b.text.compare(0, strlen(stopStep), stopStep) == 0;
                s += stop ? "status=$?\n" + b.text + "exit $status\n" : withPorts(b.text, ports);
                stopped = stopped || stop;
                ++steps;
            }
        }
        if(steps == 0 || !stopped)
        {
            throw std::runtime_error(std::string(setUpsPage) + " has no steps ending in \"" + stopStep + "\" under " +
                                     GetParam().setUp.heading);
        }
        return s;
    }

    // Runs it in a session of its own, its stdin giving the password twice
    // to openssl passwd.
    std::unique_ptr<Child> start(const std::string& text)
    {
        _home.write("steps.sh", text);
        _home.write("input", std::string(password) + "\n" + password + "\n");
        const std::string file = _home.path() + "/steps.sh";
        const std::string input = _home.path() + "/input";
        std::map<std::string, std::string> env = onTheDisplay;
        std::vector<std::string> argv = {"setsid"};
        if(GetParam().asUser)
        {
            // Its own home (also for the script) and display credentials;
            // the scratch trees its own.
            for(const std::string& dir : {_tree.path(), _empty.path(), _home.path()})
            {
                chownAll(dir);
            }
            const char* xauthority = getenv("XAUTHORITY");
            if(xauthority && *xauthority)
            {
                std::filesystem::copy_file(xauthority, _home.path() + "/.Xauthority");
                chownAll(_home.path());
                env["XAUTHORITY"] = _home.path() + "/.Xauthority";
            }
            env["HOME"] = _home.path();
            env["USER"] = "nobody";
            argv.insert(argv.end(), {"setpriv", "--reuid=" + std::to_string(nobody),
                                     "--regid=" + std::to_string(nobody), "--clear-groups"});
        }
        argv.insert(argv.end(), {"sh", "-c", "exec bash \"$0\" <\"$1\"", file, input});
        auto shell = std::make_unique<Child>(argv, _home.path() + "/stderr", env, _empty.path());
        _group = shell->pid();
        return shell;
    }

    // The first visible window of the run's processes with this name.
    std::optional<std::string> window(const std::string& name, std::chrono::seconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while(std::chrono::steady_clock::now() < deadline)
        {
            std::optional<std::string> ids = xdotool({"search", "--onlyvisible", "--name", name});
            for(const std::string& id : lines(ids.value_or("")))
            {
                std::optional<std::string> pid = xdotool({"getwindowpid", id});
                if(pid && getpgid(std::stoi(*pid)) == _group)
                {
                    return id;
                }
            }
            usleep(200 * 1000);
        }
        return std::nullopt;
    }

    std::string errors() const { return readFile(_home.path() + "/stderr"); }

    static void chownAll(const std::string& dir)
    {
        if(chown(dir.c_str(), nobody, nobody) != 0)
        {
            throw std::runtime_error("cannot chown " + dir);
        }
        for(const auto& f : std::filesystem::recursive_directory_iterator(dir))
        {
            if(lchown(f.path().c_str(), nobody, nobody) != 0)
            {
                throw std::runtime_error("cannot chown " + f.path().string());
            }
        }
    }

    static std::string envOr(const char* name, const char* fallback)
    {
        const char* value = getenv(name);
        return value && *value ? value : fallback;
    }

    ScratchDir _tree;
    ScratchDir _empty;
    ScratchDir _home;
    pid_t _group = -1;
};

// Typed keys go where the input focus is: the display has no window manager.
void
typeInto(const std::string& window, const std::string& keys, bool text)
{
    xdotool({"windowfocus", "--sync", window});
    xdotool({text ? "type" : "key", keys});
}

// Clicks the dialog's top button, Hello, until the server has said it.
bool
helloHeard(const std::string& window, Child& shell)
{
    std::optional<std::string> geometry = xdotool({"getwindowgeometry", "--shell", window});
    std::smatch w, h;
    const std::string g = geometry.value_or("");
    if(!std::regex_search(g, w, std::regex("WIDTH=(\\d+)")) || !std::regex_search(g, h, std::regex("HEIGHT=(\\d+)")))
    {
        return false;
    }
    for(int attempt = 0; attempt < 5; ++attempt)
    {
        xdotool({"mousemove", "--window", window, "--sync", std::to_string(std::stoi(w[1]) / 2 + attempt % 2),
                 std::to_string(std::stoi(h[1]) / 6), "click", "1"});
        if(shell.lineStartingWith("Hello World!", 10s))
        {
            return true;
        }
    }
    return false;
}

}

TEST_P(Readme, SetUpRunsAsPastedToAWorkingWindow)
{
    std::map<int, int> ports;
    for(int fixed : {10000, 10001, 4061, 4063})
    {
        ports[fixed] = freePort();
    }
    std::unique_ptr<Child> shell = start(script(ports));

    if(GetParam().setUp.logIn)
    {
        // The user name comes from the example's Hello.User.
        std::optional<std::string> login = window("^Log In$", 60s);
        ASSERT_TRUE(login) << "no login dialog\n" << shell->output() << errors();
        typeInto(*login, password, true);
        typeInto(*login, "Return", false);
    }
    std::optional<std::string> dialog = window("^Hello World Client$", 60s);
    ASSERT_TRUE(dialog) << "no window\n" << shell->output() << errors();
    EXPECT_TRUE(helloHeard(*dialog, *shell)) << shell->output() << errors();

    // Closing the window ends the client, and the last step stops the
    // services: nothing of the set-up is left.
    xdotool({"key", "--window", *dialog, "Escape"});
    ASSERT_TRUE(shell->wait(60s)) << "the steps did not end";
    EXPECT_EQ(0, shell->exitCode()) << shell->output() << errors();
    std::vector<std::string> left = processesOf(shell->pid());
    for(int i = 0; i < 100 && !left.empty(); ++i)
    {
        usleep(100 * 1000);
        left = processesOf(shell->pid());
    }
    EXPECT_TRUE(left.empty()) << "still running after the stop step:\n" << ::testing::PrintToString(left);
}

namespace
{

// Each set-up as root, then each as a user.
std::vector<Run>
runs()
{
    std::vector<Run> all;
    for(bool asUser : {false, true})
    {
        for(const SetUp& s : setUps)
        {
            all.push_back(Run{s, asUser});
        }
    }
    return all;
}

}

INSTANTIATE_TEST_SUITE_P(SetUps, Readme, ::testing::ValuesIn(runs()),
                         [](const ::testing::TestParamInfo<Run>& info) {
                             return std::string(info.param.setUp.name) + (info.param.asUser ? "AsUser" : "");
                         });
