// What cmake --install and the Debian package put on a machine.

#include <CaseName.h>
#include <Child.h>
#include <Files.h>
#include <Installed.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <unistd.h>

using namespace std::chrono_literals;

namespace
{

struct Shipped
{
    std::string path; // relative to the prefix
    bool executable;
};

// The router's library: the runtime package of each build named for its
// SONAME (libIceForward.so.1, libIceForward++11.so.2), and the development
// package of both.
const char* const runtimePackage = "libiceforward" ICEFORWARD_SOVERSION;
const char* const runtimePackageCpp11 = "libiceforward++11-" ICEFORWARD_CPP11_SOVERSION;
const char* const developmentPackage = "libiceforward-dev";
const std::string libdir = "./usr/lib/" HELLO_MULTIARCH "/";

const char* const launcher = "libexec/" HELLO_PACKAGE "/launch";
const char* const server = "libexec/" HELLO_PACKAGE "/hello_server";
const char* const metainfo = "share/metainfo/" HELLO_DESKTOP_ID ".metainfo.xml";
// As cmake --install puts them; the Debian package has them compressed (.gz).
const char* const manPage = "share/man/man1/hello_client.1";
const char* const serverManPage = "share/man/man1/hello_server.1";

const std::vector<Shipped> shipped = {
    {"bin/hello_client", true},
    {server, true},
    {launcher, true},
    {"share/applications/" HELLO_DESKTOP_ID ".desktop", false},
    {"share/icons/hicolor/scalable/apps/" HELLO_DESKTOP_ID ".svg", false},
    {"share/icons/hicolor/48x48/apps/" HELLO_DESKTOP_ID ".png", false},
    {metainfo, false},
    {"share/" HELLO_PACKAGE "/translations/hello_client_de.qm", false},
    {"share/doc/" HELLO_PACKAGE "/README.md", false},
    {"share/doc/" HELLO_PACKAGE "/config", false},
    {"share/doc/" HELLO_PACKAGE "/docs/window.png", false},
    {"share/doc/" HELLO_PACKAGE "/examples/tls.config", false},
    {"share/doc/" HELLO_PACKAGE "/examples/icegrid.config", false},
    {"share/doc/" HELLO_PACKAGE "/examples/icegrid-replicas.config", false},
    {"share/doc/" HELLO_PACKAGE "/examples/glacier2.config", false},
    {"share/doc/" HELLO_PACKAGE "/CHANGELOG.md", false},
};

// The library's documentation, in its development package's directory
// (relative to it) whatever the prefix: the headers name it so. The
// example's sources come along, every file of forward/examples.
const std::string libraryDocDir = std::string("share/doc/") + developmentPackage + "/";
const std::vector<std::string> libraryDocs = [] {
    std::vector<std::string> docs = {"README.md", "docs/guide.md", "docs/building.md", "docs/versions.md"};
    for(const auto& file : std::filesystem::directory_iterator(HELLO_SOURCE_DIR "/forward/examples"))
    {
        docs.push_back("examples/" + file.path().filename().string());
    }
    return docs;
}();

// What was shipped, with every page of docs/ that README.md links to.
std::vector<Shipped>
shippedFiles()
{
    std::vector<Shipped> files = shipped;
    for(const auto& page : std::filesystem::directory_iterator(HELLO_SOURCE_DIR "/docs"))
    {
        if(page.path().extension() == ".md")
        {
            files.push_back({"share/doc/" HELLO_PACKAGE "/docs/" + page.path().filename().string(), false});
        }
    }
    return files;
}

// The width and height in a PNG's header, or 0x0 if it is no PNG.
std::pair<int, int>
pngSize(const std::string& file)
{
    unsigned char header[24] = {};
    std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(header), sizeof(header));
    if(std::string(reinterpret_cast<char*>(header + 1), 3) != "PNG" ||
       std::string(reinterpret_cast<char*>(header + 12), 4) != "IHDR")
    {
        return {0, 0};
    }
    auto be32 = [&](int at) { return header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3]; };
    return {be32(16), be32(20)};
}

// The first match of pattern's first group in text, or empty.
std::string
firstMatch(const std::string& text, const std::string& pattern)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

// A .deb's contents: path -> mode, from dpkg-deb's "mode owner size date time path".
std::map<std::string, std::string>
debContents(const std::string& deb)
{
    std::map<std::string, std::string> modes;
    std::optional<Finished> contents = run({"dpkg-deb", "--contents", deb});
    if(contents && contents->status == 0)
    {
        for(const std::string& line : lines(contents->output))
        {
            std::string path = line.substr(line.rfind(' ') + 1);
            if(line[0] == 'l') // a symbolic link: "path -> target"
            {
                const std::string::size_type arrow = line.rfind(" -> ");
                path = line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1);
            }
            modes[path] = line.substr(0, line.find(' '));
        }
    }
    return modes;
}

// The packages' own .deb's Depends or another field, as package names.
std::set<std::string>
dependedOn(const std::string& deb, const std::string& field)
{
    std::set<std::string> names;
    std::optional<Finished> value = run({"dpkg-deb", "--field", deb, field});
    std::istringstream list(value && value->status == 0 ? value->output : std::string());
    for(std::string item; std::getline(list, item, ',');) // "libc6 (>= 2.34), libzeroc-ice3.7, ..."
    {
        std::istringstream words(item);
        std::string name;
        words >> name;
        names.insert(name);
    }
    return names;
}

// The roff source of a man page, compressed or not.
std::string
manSource(const std::string& file)
{
    if(file.size() > 3 && file.compare(file.size() - 3, 3, ".gz") == 0)
    {
        std::optional<Finished> gunzip = run({"gzip", "-dc", file});
        return gunzip && gunzip->status == 0 ? gunzip->output : std::string();
    }
    return readFile(file);
}

// The sections of a man page, in the usual order.
const std::vector<std::string> sectionOrder = {"NAME",        "SYNOPSIS", "DESCRIPTION", "OPTIONS",
                                               "EXIT STATUS", "ENVIRONMENT", "FILES",    "EXAMPLES",
                                               "REPORTING BUGS", "COPYRIGHT", "SEE ALSO"};

// What a man page must tell: the generated parts (from --help and
// --version) and those of its .h2m.in and cmake/common.h2m, whose patterns
// must still find their place in --help's text.
struct ManPage
{
    const char* file; // relative to the prefix
    const char* program;
    std::vector<std::string> sections; // in this order, and no others
    std::vector<std::string> texts;
};

const ManPage manPages[] = {
    {manPage,
     "hello_client",
     sectionOrder,
     {"Hello World Client", "Hello.Proxy", "\"config\"", "XDG_CONFIG_HOME", "\\-\\-help", "\\-\\-version",
      "hello_server", "tls.config", "tls\\-server.config", "icegrid.config", "icegrid\\-wellknown.config",
      "icegrid\\-replicas.config", "icegrid\\-registry.config", "icegrid\\-server.config",
      "icegrid\\-replica\\-server.config", "glacier2.config", "glacier2\\-router.config", "glacier2\\-tls.config",
      "glacier2\\-router\\-tls.config", "teardown failed"}},
    {serverManPage,
     "hello_server",
     {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES", "REPORTING BUGS", "COPYRIGHT",
      "SEE ALSO"},
     {"Hello.Endpoints", "\\-\\-help", "\\-\\-version", "hello_client", "tls\\-server.config"}},
};

void
PrintTo(const ManPage& m, std::ostream* os)
{
    *os << m.program;
}

void
expectCompleteManPage(const ManPage& m, const std::string& page)
{
    ASSERT_FALSE(page.empty());
    std::string upper = m.program;
    for(char& c : upper)
    {
        c = static_cast<char>(toupper(c));
    }
    EXPECT_NE(std::string::npos, page.find(".TH " + upper + " \"1\"")) << page;
    EXPECT_NE(std::string::npos, page.find(std::string(m.program) + " " HELLO_VERSION)) << "the version\n" << page;
    std::vector<std::string> sections;
    for(const std::string& line : lines(page))
    {
        if(line.compare(0, 4, ".SH ") == 0)
        {
            std::string name = line.substr(4);
            sections.push_back(name.front() == '"' ? name.substr(1, name.size() - 2) : name);
        }
    }
    EXPECT_EQ(m.sections, sections) << page;
    // help2man makes a heading of any line of --help that ends with a colon.
    EXPECT_EQ(std::string::npos, page.find("\n.SS ")) << page;
    // The exit statuses once, in their section.
    EXPECT_EQ(std::string::npos, page.find("Exit status")) << page;
    // Each line of the copyright notice a line of its own.
    EXPECT_NE(std::string::npos, page.find("Hello Client developers\n.br\nLicense GPLv2+")) << page;
    for(const std::string& text : m.texts)
    {
        EXPECT_NE(std::string::npos, page.find(text)) << text << "\n" << page;
    }
}

class InstalledManPage : public Installed, public ::testing::WithParamInterface<ManPage>
{
};

}

TEST_F(Installed, PutsEveryFileInPlace)
{
    for(const Shipped& s : shippedFiles())
    {
        SCOPED_TRACE(s.path);
        EXPECT_TRUE(std::filesystem::is_regular_file(path(s.path)));
        EXPECT_EQ(s.executable, access(path(s.path).c_str(), X_OK) == 0);
    }
    // A Debian package's man pages are compressed.
    for(const ManPage& m : manPages)
    {
        EXPECT_TRUE(std::filesystem::is_regular_file(path(m.file)) ||
                    std::filesystem::is_regular_file(path(m.file) + ".gz"))
            << m.file;
    }
}

// The library's README, its guide that the headers name, and its example.
TEST_F(Installed, PutsTheLibrarysDocumentationWhereItsHeadersSay)
{
    const std::string header = readFile(path("include/IceForward/InProcessRouter.h"));
    EXPECT_NE(std::string::npos, header.find(libraryDocDir + "docs/guide.md")) << header;
    for(const std::string& doc : libraryDocs)
    {
        EXPECT_TRUE(std::filesystem::is_regular_file(path(libraryDocDir + doc))) << doc;
    }
}

// The demo server is no command of everyone's PATH.
TEST_F(Installed, PutsOnlyTheClientInBin)
{
    std::set<std::string> programs;
    for(const auto& f : std::filesystem::directory_iterator(path("bin")))
    {
        programs.insert(f.path().filename());
    }
    if(envOr("HELLO_PREFIX", "").empty())
    {
        EXPECT_EQ(std::set<std::string>{"hello_client"}, programs);
    }
    else // an installed prefix such as /usr has the programs of other packages too
    {
        EXPECT_EQ(1u, programs.count("hello_client"));
        EXPECT_EQ(0u, programs.count("hello_server"));
    }
}

TEST_F(Installed, DesktopEntryIsValidAndRunsTheInstalledLauncher)
{
    std::optional<Finished> validate = run({"desktop-file-validate", path(entryPath())});
    ASSERT_TRUE(validate);
    EXPECT_EQ(0, validate->status) << validate->output;
    EXPECT_EQ("", validate->output);

    EXPECT_EQ(path(launcher), entryValue("Exec"));
    EXPECT_EQ(HELLO_DESKTOP_ID, entryValue("Icon"));
}

TEST_F(Installed, IconPngIs48By48)
{
    EXPECT_EQ(std::make_pair(48, 48), pngSize(path("share/icons/hicolor/48x48/apps/" HELLO_DESKTOP_ID ".png")));
}

TEST_F(Installed, MetainfoIsValidAndNamesTheMenuEntry)
{
    // With the network where there is one: nothing in it is fetched.
    std::optional<Finished> validate = run({"appstreamcli", "validate", "--pedantic", path(metainfo)});
    ASSERT_TRUE(validate) << "appstreamcli hung";
    EXPECT_EQ(0, validate->status) << validate->output;

    const std::string xml = readFile(path(metainfo));
    EXPECT_EQ(HELLO_DESKTOP_ID, firstMatch(xml, "<id>([^<]*)</id>"));
    EXPECT_EQ(HELLO_DESKTOP_ID ".desktop", firstMatch(xml, "<launchable type=\"desktop-id\">([^<]*)<"));
    EXPECT_EQ("hello_client", firstMatch(xml, "<binary>([^<]*)</binary>"));
    // The newest release, which comes first, is this version.
    EXPECT_EQ(HELLO_VERSION, firstMatch(xml, "<release version=\"([^\"]*)\"")) << xml;
}

TEST_P(InstalledManPage, TellsWhatItDoesInTheUsualSections)
{
    const ManPage& m = GetParam();
    const std::string file = std::filesystem::exists(path(m.file)) ? path(m.file) : path(m.file) + ".gz";
    const std::string page = manSource(file);
    expectCompleteManPage(m, page);
    // Its paths are those of the prefix it is installed under.
    std::string server = path("libexec/" HELLO_PACKAGE "/hello_server");
    for(std::string::size_type at = 0; (at = server.find('-', at)) != std::string::npos; at += 2)
    {
        server.insert(at, "\\");
    }
    EXPECT_NE(std::string::npos, page.find(server)) << server << "\n" << page;

    // groff's warnings, at a terminal's width, as man prints it.
    std::optional<Finished> groff =
        run({"sh", "-c", "gzip -dcf \"$0\" | groff -ww -z -man -Tutf8 -rLL=78n 2>&1", file});
    ASSERT_TRUE(groff);
    EXPECT_EQ(0, groff->status);
    EXPECT_EQ("", groff->output);
}

INSTANTIATE_TEST_SUITE_P(Pages, InstalledManPage, ::testing::ValuesIn(manPages),
                         [](const ::testing::TestParamInfo<ManPage>& info) { return camelCase(info.param.program); });

TEST_F(Installed, DemoServerServesFromThePackagesDirectory)
{
    Child hello({path(server), "--Hello.Endpoints=tcp -h 127.0.0.1"});
    std::optional<std::string> proxy = hello.lineStartingWith("ready: ", 30s);
    EXPECT_TRUE(proxy) << hello.output();
}

// One version: project(VERSION) in CMakeLists.txt, which --version prints,
// is the upstream part of debian/changelog's and the metainfo's newest release.
TEST(PackageSources, NameTheProjectsVersion)
{
    const std::string changelog = readFile(HELLO_SOURCE_DIR "/debian/changelog");
    EXPECT_EQ(HELLO_PACKAGE " (" HELLO_VERSION, firstMatch(changelog, "^([^ ]+ \\([^-)]+)-[^)]+\\)")) << changelog;
    const std::string xml = readFile(HELLO_SOURCE_DIR "/client/desktop/metainfo.xml");
    EXPECT_EQ(HELLO_VERSION, firstMatch(xml, "<release version=\"([^\"]*)\""));
}

// The client's .deb that scripts/test-package built and installed
// (HELLO_DEB); skipped without one. The installation from this build tree is
// checked by the tests above.
class DebianPackage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _deb = envOr("HELLO_DEB", "");
        if(_deb.empty())
        {
            GTEST_SKIP() << "no HELLO_DEB (scripts/test-package sets it to the package it built)";
        }
        _modes = debContents(_deb);
        ASSERT_FALSE(_modes.empty()) << _deb;
    }

    // The .deb of another package of the same build, beside the client's.
    std::string sibling(const std::string& package) const
    {
        const std::string name = std::filesystem::path(_deb).filename();
        return std::filesystem::path(_deb).parent_path() / (package + name.substr(name.find('_')));
    }

    std::string field(const std::string& name)
    {
        std::optional<Finished> deb = run({"dpkg-deb", "--field", _deb, name});
        return deb && deb->status == 0 ? deb->output : std::string();
    }

    ScratchDir _scratch;
    std::string _deb;
    std::map<std::string, std::string> _modes; // path in the .deb -> mode
};

TEST_F(DebianPackage, ShipsEveryFileUnderUsr)
{
    for(const Shipped& s : shippedFiles())
    {
        SCOPED_TRACE(s.path);
        auto m = _modes.find(std::string("./usr/") + s.path);
        ASSERT_NE(_modes.end(), m);
        EXPECT_EQ(s.executable ? "-rwxr-xr-x" : "-rw-r--r--", m->second);
    }
    // What debhelper adds: the licence, the changelog, the compressed man page.
    for(const std::string& file : std::vector<std::string>{"./usr/share/doc/" HELLO_PACKAGE "/copyright",
                                                          "./usr/share/doc/" HELLO_PACKAGE "/changelog.Debian.gz",
                                                          std::string("./usr/") + manPage + ".gz",
                                                          std::string("./usr/") + serverManPage + ".gz"})
    {
        auto m = _modes.find(file);
        ASSERT_NE(_modes.end(), m) << file;
        EXPECT_EQ("-rw-r--r--", m->second) << file;
    }
    // Nothing outside /usr, and no program in PATH but the client.
    for(const auto& [file, mode] : _modes)
    {
        EXPECT_TRUE(file == "./" || file.compare(0, 6, "./usr/") == 0) << file;
        if(file.compare(0, 10, "./usr/bin/") == 0 && file.size() > 10)
        {
            EXPECT_EQ("./usr/bin/hello_client", file);
        }
    }

    // The entry runs the launcher where the package puts it; the man page is complete.
    std::optional<Finished> extract = run({"dpkg-deb", "--extract", _deb, _scratch.path() + "/root"});
    ASSERT_TRUE(extract);
    ASSERT_EQ(0, extract->status);
    const std::string text = readFile(_scratch.path() + "/root/usr/" + Installed::entryPath());
    EXPECT_NE(std::string::npos, text.find(std::string("\nExec=\"/usr/") + launcher + "\"\n")) << text;
    for(const ManPage& m : manPages)
    {
        const std::string page = manSource(_scratch.path() + "/root/usr/" + m.file + ".gz");
        expectCompleteManPage(m, page);
        EXPECT_NE(std::string::npos, page.find("/usr/libexec/hello\\-client/hello_server")) << page;
    }
}

TEST_F(DebianPackage, DependsOnTheIceAndQtRuntimesAsLinked)
{
    EXPECT_EQ(HELLO_PACKAGE "\n", field("Package"));

    const std::set<std::string> depends = dependedOn(_deb, "Depends");
    for(const char* runtime : {runtimePackage, "libzeroc-ice3.7", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libc6"})
    {
        EXPECT_EQ(1u, depends.count(runtime)) << runtime;
    }
    // Computed from the libraries on this machine, so apt can satisfy each one here.
    for(const std::string& name : depends)
    {
        std::optional<Finished> query = run({"dpkg-query", "--show", "--showformat=${Status}", name});
        ASSERT_TRUE(query);
        EXPECT_EQ("install ok installed", query->output) << name;
    }
}

TEST_F(DebianPackage, LibraryPackagesShipTheRuntimeAndTheDevelopmentFiles)
{
    const std::string development = sibling(developmentPackage);
    ASSERT_TRUE(std::filesystem::is_regular_file(development)) << development;

    // Each runtime: the library under its SONAME, a link to the file of this
    // version. Both mappings' Ice is in libzeroc-ice3.7.
    const struct
    {
        const char* package;
        std::string library;
        std::string soversion;
    } runtimes[] = {{runtimePackage, "libIceForward.so.", ICEFORWARD_SOVERSION},
                    {runtimePackageCpp11, "libIceForward++11.so.", ICEFORWARD_CPP11_SOVERSION}};
    for(const auto& [package, library, soversion] : runtimes)
    {
        const std::string runtime = sibling(package);
        ASSERT_TRUE(std::filesystem::is_regular_file(runtime)) << runtime;
        const std::map<std::string, std::string> lib = debContents(runtime);
        ASSERT_EQ(1u, lib.count(libdir + library + soversion)) << runtime;
        EXPECT_EQ('l', lib.at(libdir + library + soversion)[0]);
        const std::string real = libdir + library + soversion + ICEFORWARD_VERSION_TAIL;
        ASSERT_EQ(1u, lib.count(real)) << runtime;
        EXPECT_EQ("-rw-r--r--", lib.at(real));
        for(const auto& [file, mode] : lib)
        {
            EXPECT_TRUE(file.compare(0, libdir.size(), libdir) == 0 || file.compare(0, 12, "./usr/share/") == 0 ||
                        mode[0] == 'd')
                << file;
        }
        EXPECT_EQ(1u, dependedOn(runtime, "Depends").count("libzeroc-ice3.7")) << runtime;
    }

    // The development files: every public header, the link-time name, the
    // CMake package, the pkg-config file and the library's documentation,
    // with the example's sources as they are, to be built there.
    const std::map<std::string, std::string> dev = debContents(development);
    for(const std::string& doc : libraryDocs)
    {
        EXPECT_EQ(1u, dev.count("./usr/" + libraryDocDir + doc)) << doc;
    }
    for(const auto& header : std::filesystem::directory_iterator(HELLO_SOURCE_DIR "/forward/include/IceForward"))
    {
        // Config.h is made from Config.h.in.
        const std::string name = header.path().extension() == ".in" ? header.path().stem().string()
                                                                    : header.path().filename().string();
        EXPECT_EQ(1u, dev.count("./usr/include/IceForward/" + name)) << name;
    }
    for(const std::string file : {"libIceForward.so", "libIceForward++11.so", "cmake/IceForward/IceForwardConfig.cmake",
                                  "cmake/IceForward/IceForwardConfigVersion.cmake",
                                  "cmake/IceForward/IceForwardTargets.cmake", "pkgconfig/iceforward.pc",
                                  "pkgconfig/iceforward++11.pc"})
    {
        EXPECT_EQ(1u, dev.count(libdir + file)) << file;
    }
    const std::set<std::string> devDepends = dependedOn(development, "Depends");
    EXPECT_EQ(1u, devDepends.count(runtimePackage));
    EXPECT_EQ(1u, devDepends.count(runtimePackageCpp11));
    EXPECT_EQ(1u, devDepends.count("libzeroc-ice-dev"));
}
