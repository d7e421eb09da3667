// The shipped hello_client's login dialog in a real X display, driven with
// xdotool, against glacier2router with examples/glacier2-router.config.

#include <Display.h>
#include <Setups.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace std::chrono_literals;

namespace
{

class Glacier2Binary : public ::testing::Test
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

    // The client in a directory whose config is the example's, pointed at the site.
    Child start(const Glacier2Site& site)
    {
        _dir.write("config", site.clientConfig());
        const char* installed = getenv("HELLO_CLIENT");
        return Child({installed && *installed ? installed : HELLO_CLIENT_PATH}, "", onTheDisplay, _dir.path());
    }

    ScratchDir _dir;
};

// Typed keys go where the input focus is: the display has no window
// manager to give it to the window that opens.
bool
focus(const std::string& window)
{
    return xdotool({"windowfocus", "--sync", window}).has_value();
}

bool
type(const std::string& text)
{
    return xdotool({"type", text}).has_value();
}

bool
press(const std::string& key)
{
    return xdotool({"key", key}).has_value();
}

}

TEST_F(Glacier2Binary, TheLoginDialogOpensTheSessionForTheWindow)
{
    Glacier2Site site;
    Child app = start(site);
    std::optional<std::string> login = findWindow(app.pid(), "^Log In$");
    ASSERT_TRUE(login) << "the login dialog did not show";

    // The user name is prefilled, so the password field has the focus.
    ASSERT_TRUE(focus(*login) && type(glacier2Password) && press("Return"));
    std::optional<std::string> dialog = findWindow(app.pid(), "^Hello World Client$");
    ASSERT_TRUE(dialog) << "the dialog did not show after the login";

    // Hello is the dialog's first button, which has the focus.
    ASSERT_TRUE(focus(*dialog) && press("space"));
    EXPECT_TRUE(site.server.waitForHellos(1, 30s)) << site.server.output();

    xdotool({"key", "--window", *dialog, "Escape"});
    ASSERT_TRUE(app.wait(60s)) << "the client did not exit";
    EXPECT_EQ(0, app.exitCode());
}

TEST_F(Glacier2Binary, CancelledLoginExitsOneWithoutABox)
{
    Glacier2Site site;
    Child app = start(site);
    std::optional<std::string> login = findWindow(app.pid(), "^Log In$");
    ASSERT_TRUE(login) << "the login dialog did not show";

    xdotool({"key", "--window", *login, "Escape"});
    // A box would keep it running until someone closed it.
    ASSERT_TRUE(app.wait(60s)) << "the client did not exit";
    EXPECT_EQ(1, app.exitCode());
    EXPECT_EQ(0, site.server.hellos());
}

// A refused password: the login dialog comes back for another try, and the
// Hello that needed the session reaches the server once the next is right.
TEST_F(Glacier2Binary, ARefusedLoginComesBackAndAGoodOneFollows)
{
    Glacier2Site site;
    Child app = start(site);
    std::optional<std::string> login = findWindow(app.pid(), "^Log In$");
    ASSERT_TRUE(login) << "the login dialog did not show";
    ASSERT_TRUE(focus(*login) && type(glacier2Password + "!") && press("Return"));
    std::optional<std::string> dialog = findWindow(app.pid(), "^Hello World Client$");
    ASSERT_TRUE(dialog) << "the dialog did not show after the login";
    ASSERT_TRUE(focus(*dialog) && press("space"));

    std::optional<std::string> again = findWindow(app.pid(), "^Log In$");
    ASSERT_TRUE(again) << "the login dialog did not come back";
    ASSERT_TRUE(focus(*again) && type(glacier2Password) && press("Return"));
    EXPECT_TRUE(site.server.waitForHellos(1, 30s)) << site.server.output();

    xdotool({"key", "--window", *dialog, "Escape"});
    ASSERT_TRUE(app.wait(60s)) << "the client did not exit";
    EXPECT_EQ(0, app.exitCode());
}
