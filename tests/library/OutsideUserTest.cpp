// The library as a program outside this project gets it: the build tree's
// runtime and development components installed into a scratch prefix (or,
// with HELLO_PREFIX set, the installed packages there), and a small program
// of its own (consumer/) built against them, once with the CMake package and
// once with the pkg-config file, calling the bundled server through the
// router; in each of Ice's C++ mappings, with the library's build for it.

#include <Child.h>
#include <Files.h>
#include <Net.h>
#include <Setups.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using namespace std::chrono_literals;

namespace
{

// The library's two builds, and the consumer's program of each mapping.
struct Build
{
    const char* name;
    const char* library;  // installed file, without .so
    const char* pkgConfig;
    const char* program;  // consumer/'s target, and its source
    const char* source;
    const char* symbols;  // the committed list of its exported names
    const char* ice;      // the Ice libraries it needs, a pattern
    const char* iceLibrary;
    const char* soversion;
};

const Build builds[] = {
    {"Cpp98", "libIceForward", "iceforward", "consumer", "main.cpp", EXPORTED_SYMBOLS, "(Ice|Glacier2)",
     "libIce.so.", ICEFORWARD_SOVERSION},
    {"Cpp11", "libIceForward++11", "iceforward++11", "consumer++11", "cpp11.cpp", EXPORTED_SYMBOLS_CPP11,
     "(Ice|Glacier2)\\+\\+11", "libIce++11.so.", ICEFORWARD_CPP11_SOVERSION},
};

void
PrintTo(const Build& b, std::ostream* os)
{
    *os << b.name;
}

struct Finished
{
    int status;
    std::string output; // stdout and stderr
};

// A bound that only a hang reaches: a build of the whole library takes
// minutes on a loaded machine, any other step seconds.
Finished
run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
    std::chrono::seconds bound = 120s)
{
    std::vector<std::string> both = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
    both.insert(both.end(), argv.begin(), argv.end());
    Child child(both, "", env);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while(!child.wait(10ms))
    {
        // Read as it goes: an output longer than the pipe holds (nm's) would
        // block the program for ever.
        child.output();
        if(std::chrono::steady_clock::now() > deadline)
        {
            return Finished{-1, child.output() + "\n(it hung)"};
        }
    }
    return Finished{child.exitCode(), child.output()};
}

std::string
joined(const std::vector<std::string>& argv)
{
    std::string line;
    for(const std::string& arg : argv)
    {
        line += (line.empty() ? "" : " ") + arg;
    }
    return line;
}

#define ASSERT_RUNS(...)                                                                                   \
    do                                                                                                     \
    {                                                                                                      \
        const std::vector<std::string> argv_ = __VA_ARGS__;                                                \
        const Finished f_ = run(argv_);                                                                    \
        ASSERT_EQ(0, f_.status) << joined(argv_) << "\n" << f_.output;                                     \
    } while(0)

// The indented line of forward/docs/building.md that starts with start
// (and holds has), without its comment: what a user pastes.
std::string
buildingLine(const std::string& start, const std::string& has = std::string())
{
    for(const std::string& line : lines(readFile(FORWARD_SOURCE_DIR "/docs/building.md")))
    {
        if(line.rfind("    " + start, 0) == 0 && line.find(has) != std::string::npos)
        {
            return std::regex_replace(line.substr(4), std::regex(" +#.*"), "");
        }
    }
    return std::string();
}

// The port of the first endpoint in a stringified proxy or endpoint.
int
portIn(const std::string& s)
{
    std::smatch m;
    return std::regex_search(s, m, std::regex(" -p ([0-9]+)")) ? std::stoi(m[1]) : 0;
}

class OutsideUser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // scripts/test-package sets HELLO_PREFIX where the packages put it.
        const char* installed = getenv("HELLO_PREFIX");
        if(installed && *installed)
        {
            prefix = installed;
        }
        else
        {
            prefix = dir.path() + "/prefix";
            for(const char* component : {"runtime", "development"})
            {
                ASSERT_RUNS({CMAKE_COMMAND, "--install", HELLO_BUILD_DIR, "--prefix", prefix, "--component", component});
            }
        }
        // The libdir is the build's: lib/<triplet> in a Debian package build.
        pkgConfigEnv = {{"PKG_CONFIG_PATH", prefix + "/" HELLO_LIBDIR "/pkgconfig"}};
        const Finished libdir = run({"pkg-config", "--variable=libdir", "iceforward"}, pkgConfigEnv);
        ASSERT_EQ(0, libdir.status) << libdir.output;
        ASSERT_FALSE(lines(libdir.output).empty());
        libraryDir = lines(libdir.output)[0];
    }

    // Runs the program (a command, given the proxy as its last argument)
    // against the bundled server: both its calls arrive, and they went to
    // the router's endpoint, not straight to the server.
    void expectRoutedHellos(const std::string& program)
    {
        expectRoutedHellos(std::vector<std::string>{program});
    }
    void expectRoutedHellos(std::vector<std::string> command, const std::map<std::string, std::string>& env = {})
    {
        Child server({HELLO_SERVER_PATH, "--Hello.Endpoints=tcp -h 127.0.0.1"});
        std::optional<std::string> proxy = server.lineStartingWith("ready: ", 30s);
        ASSERT_TRUE(proxy) << server.output();

        command.push_back(*proxy);
        const Finished f = run(command, env);
        ASSERT_EQ(0, f.status) << f.output;
        for(int i = 0; i < 2; ++i)
        {
            EXPECT_TRUE(server.lineStartingWith("Hello World!", 10s)) << "call " << i << " did not arrive";
        }
        const std::vector<std::string> out = lines(f.output);
        ASSERT_FALSE(out.empty());
        ASSERT_EQ(0u, out.back().find("sent to: ")) << f.output;
        EXPECT_NE(0, portIn(out.back()));
        EXPECT_NE(portIn(*proxy), portIn(out.back())) << "the calls did not go through the router";
    }

    // consumer/ (or another project) configured with the CMake package and
    // its program built; returns its build directory.
    std::string buildConsumer(const std::string& program = "misuse", const std::string& source = CONSUMER_SOURCE_DIR)
    {
        const std::string build = dir.path() + "/build";
        std::vector<std::string> configure = {CMAKE_COMMAND, "-S", source, "-B", build,
                                              "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_CXX_COMPILER=" CXX_COMPILER};
        if(!sanitizeFlags().empty())
        {
            configure.push_back("-DCMAKE_PROJECT_INCLUDE=" SANITIZED_CONSUMER);
            configure.push_back("-DHELLO_SANITIZE=" HELLO_SANITIZE);
        }
        const Finished configured = run(configure);
        EXPECT_EQ(0, configured.status) << joined(configure) << "\n" << configured.output;
        const Finished built = run({CMAKE_COMMAND, "--build", build, "--target", program});
        EXPECT_EQ(0, built.status) << built.output;
        return configured.status == 0 && built.status == 0 ? build : std::string();
    }

    // A program linking an instrumented library must be instrumented too.
    static std::string sanitizeFlags()
    {
        const std::string sanitize = HELLO_SANITIZE;
        return sanitize.empty() ? std::string() : "-fsanitize=" + sanitize + " -fno-omit-frame-pointer";
    }

    ScratchDir dir;
    std::string prefix;
    std::map<std::string, std::string> pkgConfigEnv;
    std::string libraryDir; // as the pkg-config file names it
};

}

class EachBuild : public OutsideUser, public ::testing::WithParamInterface<Build>
{
};

TEST_P(EachBuild, FindPackageBuildsAProgramThatCallsThroughTheRouter)
{
    const std::string build = buildConsumer(GetParam().program);
    ASSERT_FALSE(build.empty());
    expectRoutedHellos(build + "/" + GetParam().program);
}

TEST_P(EachBuild, PkgConfigGivesAWorkingCompileAndLinkLine)
{
    const Build& b = GetParam();
    const Finished flags = run({"pkg-config", "--cflags", "--libs", b.pkgConfig}, pkgConfigEnv);
    ASSERT_EQ(0, flags.status) << flags.output;
    ASSERT_FALSE(lines(flags.output).empty());

    const std::string program = dir.path() + "/" + b.program;
    std::string line = std::string(CXX_COMPILER) + " " + sanitizeFlags() + " -o " + program + " " + CONSUMER_SOURCE_DIR +
                       "/" + b.source + " " + ICE_REFCOUNT_SOURCE + " " + lines(flags.output)[0] +
                       " -Wl,-rpath," + libraryDir;
    ASSERT_RUNS({"sh", "-c", line});
    expectRoutedHellos(program);
}

// The guide's lines for a program linked with pkg-config against a private
// prefix, as they stand (with the build's pkg-config name): the library's
// directory named at the link, or given to the loader at the run. Without
// either, the loader does not find the library in a prefix of its own.
TEST_P(EachBuild, TheGuidesLinesRunAProgramLinkedAgainstAPrivatePrefix)
{
    const Build& b = GetParam();
    // In the build's mapping, with the build's instrumentation.
    auto adapted = [&](std::string line) {
        line = std::regex_replace(line, std::regex("\\biceforward\\b"), b.pkgConfig);
        if(line.rfind("c++ ", 0) == 0)
        {
            line = std::string(CXX_COMPILER) + " " + sanitizeFlags() + " " + line.substr(4) + " " + ICE_REFCOUNT_SOURCE;
        }
        return "cd '" + dir.path() + "' && " + line;
    };
    const std::string link = buildingLine("c++ -o app app.cpp $(pkg-config", "");
    const std::string rpathLink = buildingLine("c++ -o app app.cpp $(pkg-config", "-Wl,-rpath,");
    const std::string loaderRun = buildingLine("LD_LIBRARY_PATH=", "./app");
    ASSERT_FALSE(link.empty() || rpathLink.empty() || loaderRun.empty()) << "forward/docs/building.md lost its lines";
    ASSERT_EQ(std::string::npos, link.find("rpath")) << link;
    ASSERT_RUNS({"cp", std::string(CONSUMER_SOURCE_DIR) + "/" + b.source, dir.path() + "/app.cpp"});

    struct Case
    {
        const char* name;
        std::string link;
        std::string run;
    };
    const Case cases[] = {
        {"the rpath at the link", rpathLink, "./app"},
        {"LD_LIBRARY_PATH at the run", link, loaderRun},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Finished linked = run({"sh", "-c", adapted(c.link)}, pkgConfigEnv);
        ASSERT_EQ(0, linked.status) << adapted(c.link) << "\n" << linked.output;
        expectRoutedHellos({"sh", "-c", adapted(c.run) + " \"$0\""}, pkgConfigEnv);
    }

    // The packages install where the loader looks: no line is needed there,
    // nor on a machine that has them installed.
    const std::string soname = std::string(b.library) + ".so." + b.soversion;
    const bool loaderFindsOne = run({"sh", "-c", "ldconfig -p | grep -qF '" + soname + " '"}).status == 0;
    if((getenv("HELLO_PREFIX") == nullptr || !*getenv("HELLO_PREFIX")) && !loaderFindsOne)
    {
        const Finished alone = run({"sh", "-c", adapted("./app 'hello:tcp -h 127.0.0.1'")});
        EXPECT_NE(0, alone.status) << alone.output;
        EXPECT_NE(std::string::npos, alone.output.find(soname)) << alone.output;
    }
}

// What it installs is the library alone: its SONAME, Ice of its mapping
// (with Glacier2, for an upstream router) and the C++ runtime as its only
// libraries, nothing of Hello in its symbols or headers.
TEST_P(EachBuild, InstalledLibraryNeedsIceOnlyAndKnowsNoHello)
{
    const Build& b = GetParam();
    const std::string library = libraryDir + "/" + b.library + ".so";
    const Finished dynamic = run({"readelf", "-d", library});
    ASSERT_EQ(0, dynamic.status) << dynamic.output;
    EXPECT_NE(std::string::npos,
              dynamic.output.find(std::string("Library soname: [") + b.library + ".so." + b.soversion + "]"))
        << dynamic.output;
    std::regex needed("Shared library: \\[([^\\]]+)\\]");
    std::vector<std::string> libraries;
    for(const std::string& line : lines(dynamic.output))
    {
        std::smatch m;
        if(std::regex_search(line, m, needed))
        {
            libraries.push_back(m[1]);
        }
    }
    EXPECT_TRUE(std::any_of(libraries.begin(), libraries.end(),
                            [&](const std::string& l) { return l.rfind(b.iceLibrary, 0) == 0; }))
        << joined(libraries);
    for(const std::string& l : libraries)
    {
        EXPECT_TRUE(std::regex_match(l, std::regex(std::string("lib") + b.ice + "\\.so\\..*|lib(stdc\\+\\+|m|gcc_s|c|asan|ubsan|tsan)\\.so\\..*|ld-linux.*")))
            << l;
    }

    const Finished symbols = run({"nm", "-DC", library});
    ASSERT_EQ(0, symbols.status) << symbols.output;
    EXPECT_EQ(std::string::npos, symbols.output.find("Demo"));
    EXPECT_EQ(std::string::npos, symbols.output.find("Hello"));
    for(const char* header : {"Config.h", "Failures.h", "Forwarding.h", "InProcessRouter.h", "Upstream.h"})
    {
        const std::string text = readFile(prefix + "/include/IceForward/" + header);
        ASSERT_FALSE(text.empty()) << header;
        EXPECT_EQ(std::string::npos, text.find("Demo")) << header;
        EXPECT_EQ(std::string::npos, text.find("Hello")) << header;
    }
}

// The names each library exports are those of its public headers, and no
// others: exported-symbols.txt (exported-symbols++11.txt), which
// scripts/exported-symbols makes from a build after a deliberate change.
TEST_P(EachBuild, ExportsThePublicNamesOnly)
{
    const Build& b = GetParam();
    const Finished symbols = run({"nm", "-DC", "--defined-only", libraryDir + "/" + b.library + ".so"});
    ASSERT_EQ(0, symbols.status) << symbols.output;
    std::set<std::string> exported;
    for(const std::string& line : lines(symbols.output))
    {
        std::smatch m;
        if(std::regex_match(line, m, std::regex("[0-9a-f]+ [A-Za-z] (.*)")))
        {
            exported.insert(m[1]);
        }
    }
    std::set<std::string> expected;
    for(const std::string& line : lines(readFile(b.symbols)))
    {
        if(!line.empty())
        {
            expected.insert(line);
        }
    }
    ASSERT_FALSE(expected.empty()) << b.symbols;
    for(const std::string& name : exported)
    {
        EXPECT_EQ(1u, expected.count(name)) << "exported, but not in " << b.symbols << ": " << name;
    }
    for(const std::string& name : expected)
    {
        EXPECT_EQ(1u, exported.count(name)) << "in " << b.symbols << ", but not exported: " << name;
    }
}

// The example of the library's documentation, its sources as the
// development package ships them, builds against the installation alone.
TEST_F(OutsideUser, TheExampleBuildsAgainstTheInstalledLibrary)
{
    for(const char* program : {"instrument_server", "instrument_panel"})
    {
        EXPECT_FALSE(buildConsumer(program, EXAMPLE_SOURCE_DIR).empty()) << program;
    }
}

INSTANTIATE_TEST_SUITE_P(OutsideUser, EachBuild, ::testing::ValuesIn(builds),
                         [](const ::testing::TestParamInfo<Build>& info) { return info.param.name; });

// forward/ as a project of its own, without Qt: configured, built and
// tested alone (its own tests try its installation too), installed into a
// prefix of its own, against which a program of the CMake package calls
// through the router.
TEST_F(OutsideUser, TheLibraryAloneBuildsTestsAndInstallsAsAProjectOfItsOwn)
{
    if(!sanitizeFlags().empty())
    {
        GTEST_SKIP() << "the library alone is built without the sanitizers; the plain run of the suite tries it";
    }
    const std::string build = dir.path() + "/forward-build";
    const std::vector<std::vector<std::string>> steps = {
        {CMAKE_COMMAND, "-S", FORWARD_SOURCE_DIR, "-B", build, "-DCMAKE_CXX_COMPILER=" CXX_COMPILER,
         "-DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON"},
        {CMAKE_COMMAND, "--build", build, "-j4"},
        {"ctest", "--test-dir", build, "--output-on-failure", "-j2"},
        {CMAKE_COMMAND, "--install", build, "--prefix", dir.path() + "/forward-prefix"},
    };
    for(const std::vector<std::string>& step : steps)
    {
        const Finished f = run(step, {}, 900s);
        ASSERT_EQ(0, f.status) << joined(step) << "\n" << f.output;
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() + "/forward-prefix/share/doc/libiceforward-dev/docs/guide.md"));

    prefix = dir.path() + "/forward-prefix";
    const std::string consumer = buildConsumer("consumer");
    ASSERT_FALSE(consumer.empty());
    expectRoutedHellos(consumer + "/consumer");
}

// Teardowns that would wait for the calling thread, or for one another:
// refused at once from take() and from a reply callback, saying why; the
// second of two at the same time returns only once the communicator is
// destroyed. Each run ends, with nothing left hanging at exit.
TEST_F(OutsideUser, TeardownIsRefusedWhereItWouldDeadlockAndConcurrentOnesWaitForTheFirst)
{
    const std::string build = buildConsumer();
    ASSERT_FALSE(build.empty());
    const std::string misuse = build + "/misuse";

    Child server({HELLO_SERVER_PATH, "--Hello.Endpoints=tcp -h 127.0.0.1"});
    std::optional<std::string> proxy = server.lineStartingWith("ready: ", 30s);
    ASSERT_TRUE(proxy) << server.output();
    Glacier2Router glacier2(example("glacier2-router.config"), writeGlacier2Passwords);
    const std::string upstream =
        withPort(exampleProperty("glacier2.config", "Ice.Default.Router"), exampleGlacier2Port, glacier2.port());

    struct Case
    {
        std::vector<std::string> args;
        std::string expected; // in the output
    };
    const Case cases[] = {
        {{"concurrent"}, "concurrent: destroyed when each returned: 1 1"},
        {{"take", upstream}, "take: refused: IceForward::InProcessRouter::teardown() called on the router's worker"},
        {{"reply", *proxy}, "reply: refused: IceForward::InProcessRouter::teardown() called on a thread of Ice"},
    };
    for(const Case& c : cases)
    {
        std::vector<std::string> argv = {misuse};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Finished f = run(argv);
        EXPECT_EQ(0, f.status) << joined(argv) << "\n" << f.output;
        EXPECT_NE(std::string::npos, f.output.find(c.expected)) << joined(argv) << "\n" << f.output;
    }
}

// A constructor that fails once the adapter exists (the worker cannot be
// started) leaves nothing behind: a second installation on the same
// communicator works.
TEST_F(OutsideUser, AFailedInstallationLeavesNothingAndASecondOneWorks)
{
    if(!sanitizeFlags().empty())
    {
        GTEST_SKIP() << "the sanitizers' own thread start does not go through the default stack size";
    }
    const std::string build = buildConsumer();
    ASSERT_FALSE(build.empty());
    Child server({HELLO_SERVER_PATH, "--Hello.Endpoints=tcp -h 127.0.0.1"});
    std::optional<std::string> proxy = server.lineStartingWith("ready: ", 30s);
    ASSERT_TRUE(proxy) << server.output();

    const Finished f = run({build + "/misuse", "reinstall", *proxy});
    EXPECT_EQ(0, f.status) << f.output;
    EXPECT_NE(std::string::npos, f.output.find("reinstall: the first installation failed: ")) << f.output;
    EXPECT_NE(std::string::npos, f.output.find("reinstall: the second installation forwarded a call")) << f.output;
    EXPECT_TRUE(server.lineStartingWith("Hello World!", 10s)) << "the call did not arrive";
}

// A default router that is no Glacier2 router fails the first call saying
// what it is and naming it, without a provider and with one, which is not
// asked for credentials.
TEST_F(OutsideUser, ADefaultRouterThatIsNoGlacier2RouterIsNamedInTheFailure)
{
    const std::string build = buildConsumer();
    ASSERT_FALSE(build.empty());
    Child server({HELLO_SERVER_PATH, "--Hello.Endpoints=tcp -h 127.0.0.1"});
    std::optional<std::string> proxy = server.lineStartingWith("ready: ", 30s);
    ASSERT_TRUE(proxy) << server.output();
    const std::string endpoint = " -p " + std::to_string(portIn(*proxy));
    RefusedPort refused;
    const std::string closed = "DemoGlacier2/router:tcp -h 127.0.0.1 -p " + std::to_string(refused.port());
    const std::string noObject = "DemoGlacier2/router:tcp -h 127.0.0.1" + endpoint;

    struct Case
    {
        std::string router;
        std::string expected;
    };
    const Case cases[] = {
        {*proxy, "is not a Glacier2 router: the object there is something else"},
        {noObject, "is not a Glacier2 router: the server there has no such object"},
        {closed, "cannot be reached: "},
    };
    for(const Case& c : cases)
    {
        for(bool withProvider : {false, true})
        {
            std::vector<std::string> argv = {build + "/misuse", "upstream", c.router, *proxy};
            if(withProvider)
            {
                argv.push_back("provider");
            }
            const Finished f = run(argv);
            EXPECT_EQ(0, f.status) << joined(argv) << "\n" << f.output;
            EXPECT_NE(std::string::npos, f.output.find(c.expected)) << joined(argv) << "\n" << f.output;
            EXPECT_NE(std::string::npos, f.output.find("the upstream router `")) << f.output;
            EXPECT_NE(std::string::npos, f.output.find("credentials taken 0 times")) << f.output;
        }
    }
}
