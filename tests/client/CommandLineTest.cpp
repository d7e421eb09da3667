// The shipped binary's command line: --help and --version answer without a
// display or a config, and an argument that is nobody's is refused; and its
// start-up boxes where no window shows.

#include <CaseName.h>
#include <Child.h>
#include <Display.h>
#include <Files.h>
#include <Gui.h>
#include <OrdinaryUser.h>

#include <gtest/gtest.h>

#include <filesystem>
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
    // Every run here ends before any window: on a real display, one that
    // shows fails the run at once.
    const bool onDisplay = whyNoRealDisplay().empty() && !(env.count("DISPLAY") && env.at("DISPLAY").empty());
    std::string window;
    std::optional<int> status = onDisplay ? exitBeforeAnyWindow(child, 60s, window)
                                          : (child.wait(60s) ? std::optional<int>(child.exitCode()) : std::nullopt);
    if(!status)
    {
        ADD_FAILURE() << (window.empty() ? "the client did not exit" : "a window of the client showed: " + window);
        return r;
    }
    r.status = *status;
    r.out = child.output();
    std::ifstream in(dir.path() + "/stderr");
    std::ostringstream err;
    err << in.rdbuf();
    r.err = withoutWeakGateWarning(err.str());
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
                                            "-platform"};
// In the GNU form: name and version, copyright, licence, no warranty.
const std::vector<std::string> versionText = {"hello_client " HELLO_VERSION "\nCopyright (C) ", "\nLicense GPLv2+: ",
                                              "\nThere is NO WARRANTY"};

INSTANTIATE_TEST_SUITE_P(CommandLine, InformationalOptions,
                         ::testing::Values(Informational{"--help", helpTexts}, Informational{"-h", helpTexts},
                                           Informational{"--version", versionText},
                                           Informational{"-v", versionText}),
                         [](const ::testing::TestParamInfo<Informational>& info) { return camelCase(info.param.option); });

// Each is refused before any config is read or window shown, among options
// of Qt's, Ice's and the client's own that are accepted.
TEST(CommandLine, UnknownArgumentIsNamedAndExitsTwo)
{
    // Where it can, on the real display, where a window that shows fails it.
    const std::map<std::string, std::string> shown =
        whyNoRealDisplay().empty() ? onTheDisplay : std::map<std::string, std::string>{{"QT_QPA_PLATFORM", "offscreen"}};
    const std::vector<std::string> accepted = {"-platform", "offscreen", "--style=Fusion", "-reverse",
                                               "--Ice.Trace.Network=0", "--Hello.Proxy=hello"};
    for(const std::string unknown : {"--bogus", "stray", "--Hellox.Proxy=x", "-x"})
    {
        // With or without a display: no display is needed to refuse it.
        for(const auto& env : {shown, noDisplay})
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

namespace
{

// A start-up box where no window shows, printed in the user's language, every
// sentence of it.
struct Unseen
{
    const char* name;
    const char* language; // LANGUAGE
    const char* title;
    const char* sentence; // the client's own, on the missing config
    const char* noFile;   // and its words for the missing file
};

const Unseen unseen[] = {
    {"German", "de", "Fehler", "Der Client liest", "Diese Datei gibt es nicht."},
    {"AustrianGerman", "de_AT", "Fehler", "Der Client liest", "Diese Datei gibt es nicht."},
    {"FrenchThenGerman", "fr:de", "Fehler", "Der Client liest", "Diese Datei gibt es nicht."},
    {"French", "fr", "Error", "The client reads", "There is no such file."},
    {"Japanese", "ja", "Error", "The client reads", "There is no such file."},
    {"C", "C", "Error", "The client reads", "There is no such file."},
};

void
PrintTo(const Unseen& u, std::ostream* os)
{
    *os << u.name;
}

class InvisibleBox : public ::testing::TestWithParam<Unseen>
{
};

}

// Also a hang: the box would wait for an Ok nobody can give.
TEST_P(InvisibleBox, IsPrintedAndTheClientExitsAsAfterItsOk)
{
    const Unseen& u = GetParam();
    for(const std::string platform : {"offscreen", "minimal"})
    {
        SCOPED_TRACE(platform);
        Outcome r = run({"-platform", platform}, {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", u.language}, {"XDG_RUNTIME_DIR", ""}});
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_EQ(0u, r.err.find(std::string("hello_client: ") + u.title + ": ")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(u.sentence)) << r.err;
        // Without a login session Qt notes the runtime directory it made: nothing to tell a user.
        EXPECT_EQ(std::string::npos, r.err.find("XDG_RUNTIME_DIR")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(u.noFile)) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, InvisibleBox, ::testing::ValuesIn(unseen),
                         [](const ::testing::TestParamInfo<Unseen>& info) { return std::string(info.param.name); });

namespace
{

// A first start of the shipped binary, from a directory without "config":
// the box says it in plain words first, and names what to do.
struct FirstStart
{
    const char* name;
    std::vector<std::string> args;
    const char* title;
    std::vector<std::string> says;
};

void
PrintTo(const FirstStart& f, std::ostream* os)
{
    *os << f.name;
}

const FirstStart firstStarts[] = {
    {"NoConfig", {}, "Error",
     {"The client reads its configuration from the file \"config\"", "There is no such file.", "Copy the example\n",
      "set Hello.Proxy in it", "--Hello.Proxy=PROXY"}},
    {"MalformedProxy", {"--Hello.Proxy=notaproxy::::"}, "invalid proxy",
     {"Hello.Proxy is not a proxy: notaproxy::::\n", "EndpointParseException"}},
    {"ProxyWithoutEndpoints", {"--Hello.Proxy=hello:"}, "invalid proxy", {"Hello.Proxy is not a proxy: hello:\n"}},
};

class FirstStarts : public ::testing::TestWithParam<FirstStart>
{
};

// The example the box names, or empty.
std::string
namedExample(const std::string& text)
{
    const std::string before = "Copy the example\n";
    const std::string::size_type at = text.find(before);
    if(at == std::string::npos)
    {
        return std::string();
    }
    const std::string::size_type from = at + before.size();
    return text.substr(from, text.find('\n', from) - from);
}

}

TEST_P(FirstStarts, BoxSaysWhatIsWrongInPlainWordsFirst)
{
    const FirstStart& f = GetParam();
    std::vector<std::string> args = {"-platform", "offscreen"};
    args.insert(args.end(), f.args.begin(), f.args.end());
    Outcome r = run(args, {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "C"}});

    EXPECT_EQ(1, r.status) << r.err;
    const std::string start = std::string("hello_client: ") + f.title + ": ";
    ASSERT_EQ(0u, r.err.find(start)) << r.err;
    // Ice's own words, with the source file they come from, only after ours.
    EXPECT_EQ(std::string::npos, r.err.substr(0, r.err.find('\n')).find("Exception")) << r.err;
    for(const std::string& words : f.says)
    {
        EXPECT_NE(std::string::npos, r.err.find(words)) << words << "\n" << r.err;
    }
    const std::string example = namedExample(r.err);
    if(!example.empty())
    {
        // The example of the installation, or the build tree's beside it.
        EXPECT_TRUE(std::filesystem::is_regular_file(example)) << example;
        EXPECT_EQ("config", std::filesystem::path(example).filename()) << example;
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLine, FirstStarts, ::testing::ValuesIn(firstStarts),
                         [](const ::testing::TestParamInfo<FirstStart>& info) { return std::string(info.param.name); });
