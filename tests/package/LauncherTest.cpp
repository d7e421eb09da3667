// The launcher that the menu entry runs: the installed client, in the real X
// display, started in the user's configuration directory; and the installed
// client in the user's language.

#include <Child.h>
#include <Display.h>
#include <Files.h>
#include <Installed.h>
#include <Net.h>

#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;

namespace
{

enum class Xdg
{
    Absolute, // XDG_CONFIG_HOME names a directory
    Unset,    // the default, ~/.config
    Relative  // not absolute: ignored, as XDG says
};

struct Case
{
    const char* name;
    Xdg xdg;
    bool withConfig;    // a config is there already
    const char* window; // what shows: the dialog, or the box of a missing config
    int status;
};

const Case cases[] = {
    {"ReadsConfigInXdgConfigHome", Xdg::Absolute, true, "^Hello World Client$", 0},
    {"MakesMissingDirectoryUnderDotConfig", Xdg::Unset, false, "^Error$", 1},
    {"IgnoresRelativeXdgConfigHome", Xdg::Relative, true, "^Hello World Client$", 0},
};

void
PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class InstalledOnTheDisplay : public Installed
{
protected:
    void SetUp() override
    {
        const std::string whyNot = whyNoRealDisplay();
        if(!whyNot.empty())
        {
            GTEST_SKIP() << whyNot;
        }
        Installed::SetUp();
    }
};

class Launcher : public InstalledOnTheDisplay, public ::testing::WithParamInterface<Case>
{
};

}

TEST_P(Launcher, StartsTheClientInTheConfigDirectory)
{
    const Case& c = GetParam();
    ScratchDir scratch;
    const std::string home = scratch.path() + "/home";
    const std::string cwd = scratch.path() + "/cwd"; // where the menu would start it; holds nothing
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(cwd);

    std::map<std::string, std::string> env = onTheDisplay;
    env["HOME"] = home;
    std::string configDir = home + "/.config/" HELLO_PACKAGE;
    switch(c.xdg)
    {
    case Xdg::Absolute:
        env["XDG_CONFIG_HOME"] = scratch.path() + "/xdg";
        configDir = scratch.path() + "/xdg/" HELLO_PACKAGE;
        break;
    case Xdg::Unset:
        env["XDG_CONFIG_HOME"] = "";
        break;
    case Xdg::Relative:
        env["XDG_CONFIG_HOME"] = "xdg";
        break;
    }
    const RefusedPort refused;
    if(c.withConfig)
    {
        std::filesystem::create_directories(configDir);
        std::ofstream(configDir + "/config") << bareConfigAt(refused.port());
    }

    const std::string launcher = entryValue("Exec");
    ASSERT_FALSE(launcher.empty()) << "no Exec= in " << path(entryPath());
    // The launcher execs the client, which so keeps its process id.
    Child app({launcher}, "", env, cwd);
    std::optional<std::string> window = findWindow(app.pid(), c.window);
    ASSERT_TRUE(window) << c.window << " did not show";
    EXPECT_TRUE(std::filesystem::is_directory(configDir));

    // Escape rejects the dialog, or dismisses the box.
    xdotool({"key", "--window", *window, "Escape"});
    ASSERT_TRUE(app.wait(60s)) << "the client did not exit";
    EXPECT_EQ(c.status, app.exitCode());
}

INSTANTIATE_TEST_SUITE_P(Cases, Launcher, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The installed program finds its translations where they were installed.
TEST_F(InstalledOnTheDisplay, ClientSpeaksGerman)
{
    ScratchDir empty;
    std::map<std::string, std::string> env = onTheDisplay;
    env["LC_ALL"] = "de_DE.UTF-8";
    Child app({path("bin/hello_client")}, "", env, empty.path());
    std::optional<std::string> box = findWindow(app.pid(), "^Fehler$");
    ASSERT_TRUE(box) << "no \"Fehler\" box for the missing config";
    xdotool({"key", "--window", *box, "Escape"});
    ASSERT_TRUE(app.wait(60s)) << "the client did not exit";
    EXPECT_EQ(1, app.exitCode());
}
