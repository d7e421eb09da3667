// The shipped binary's command line: --help and --version answer without a
// display or a config, and an argument that is nobody's is refused.

#include <Child.h>
#include <Gui.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

using namespace std::chrono_literals;

namespace
{

const std::string client = [] {
    const char* installed = getenv("HELLO_CLIENT");
    return std::string(installed && *installed ? installed : HELLO_CLIENT_PATH);
}();

// No display at all: the answer must not need one.
const std::map<std::string, std::string> noDisplay = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                                                      {"QT_QPA_PLATFORM", ""}};

struct Outcome
{
    int status = -1;
    std::string out;
    std::string err;
};

Outcome
run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
{
    ScratchDir dir;
    std::vector<std::string> argv = {client};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv, dir.path() + "/stderr", env, dir.path());
    Outcome r;
    if(!child.wait(60s))
    {
        ADD_FAILURE() << "the client did not exit";
        return r;
    }
    r.status = child.exitCode();
    r.out = child.output();
    std::ifstream in(dir.path() + "/stderr");
    std::ostringstream err;
    err << in.rdbuf();
    r.err = err.str();
    return r;
}

struct Informational
{
    const char* option;
    std::vector<std::string> expected;
};

class InformationalOptions : public ::testing::TestWithParam<Informational>
{
};

}

TEST_P(InformationalOptions, AnswerOnStdoutWithoutADisplay)
{
    const Informational& c = GetParam();
    Outcome r = run({c.option}, noDisplay);
    EXPECT_EQ(0, r.status) << r.err;
    for(const std::string& text : c.expected)
    {
        EXPECT_NE(std::string::npos, r.out.find(text)) << "no \"" << text << "\" in:\n" << r.out;
    }
    EXPECT_EQ("", r.err);
}

const std::vector<std::string> helpTexts = {"Usage: hello_client", "\"config\"", "Hello.Proxy", "--Ice.",
                                            "-platform", "Exit status"};
// In the GNU form: name and version, copyright, licence, no warranty.
const std::vector<std::string> versionText = {"hello_client " HELLO_VERSION "\nCopyright (C) ", "\nLicense GPLv2+: ",
                                              "\nThere is NO WARRANTY"};

INSTANTIATE_TEST_SUITE_P(CommandLine, InformationalOptions,
                         ::testing::Values(Informational{"--help", helpTexts}, Informational{"-h", helpTexts},
                                           Informational{"--version", versionText},
                                           Informational{"-v", versionText}),
                         [](const ::testing::TestParamInfo<Informational>& info) {
                             std::string name;
                             for(const char* p = info.param.option; *p; ++p)
                             {
                                 if(*p != '-')
                                 {
                                     name += *p;
                                 }
                             }
                             return name;
                         });

// Each is refused before any config is read or window shown, among options
// of Qt's, Ice's and the client's own that are accepted.
TEST(CommandLine, UnknownArgumentIsNamedAndExitsTwo)
{
    const std::map<std::string, std::string> offscreen = {{"QT_QPA_PLATFORM", "offscreen"}};
    const std::vector<std::string> accepted = {"-platform", "offscreen", "--style=Fusion", "-reverse",
                                               "--Ice.Trace.Network=0", "--Hello.Proxy=hello"};
    for(const std::string unknown : {"--bogus", "stray", "--Hellox.Proxy=x", "-x"})
    {
        // With or without a display: no display is needed to refuse it.
        for(const auto& env : {offscreen, noDisplay})
        {
            SCOPED_TRACE(unknown);
            std::vector<std::string> args = accepted;
            args.push_back(unknown);
            Outcome r = run(args, env);
            EXPECT_EQ(2, r.status);
            const std::string message = "hello_client: unknown argument '" + unknown + "' (see hello_client --help)\n";
            EXPECT_EQ(message, r.err);
        }
    }
}

// Qt cannot open a window: one line that says so and status 1, not an abort
// nor Qt's advice to reinstall.
TEST(CommandLine, NoDisplayFailsWithOneLineThatSaysSo)
{
    Outcome r = run({}, noDisplay);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ(0u, r.err.find("hello_client: cannot open a display")) << r.err;
    EXPECT_EQ(1u, lines(r.err).size()) << r.err;
}
