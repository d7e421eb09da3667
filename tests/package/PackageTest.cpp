// What cmake --install and the Debian package put on a machine.

#include <Gui.h>
#include <Installed.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <unistd.h>

namespace
{

struct Shipped
{
    const char* path; // relative to the prefix
    bool executable;
};

const std::vector<Shipped> shipped = {
    {"bin/hello_client", true},
    {"bin/hello_server", true},
    {"libexec/" HELLO_PACKAGE "/launch", true},
    {"share/applications/" HELLO_DESKTOP_ID ".desktop", false},
    {"share/icons/hicolor/scalable/apps/" HELLO_DESKTOP_ID ".svg", false},
    {"share/icons/hicolor/48x48/apps/" HELLO_DESKTOP_ID ".png", false},
    {"share/doc/" HELLO_PACKAGE "/README.md", false},
    {"share/doc/" HELLO_PACKAGE "/config", false},
    {"share/doc/" HELLO_PACKAGE "/docs/window.png", false},
    {"share/doc/" HELLO_PACKAGE "/examples/tls.config", false},
    {"share/doc/" HELLO_PACKAGE "/examples/icegrid.config", false},
};

const char* const launcher = "libexec/" HELLO_PACKAGE "/launch";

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

std::vector<std::string>
lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for(std::string line; std::getline(in, line);)
    {
        result.push_back(line);
    }
    return result;
}

}

TEST_F(Installed, PutsEveryFileInPlace)
{
    for(const Shipped& s : shipped)
    {
        SCOPED_TRACE(s.path);
        EXPECT_TRUE(std::filesystem::is_regular_file(path(s.path)));
        EXPECT_EQ(s.executable, access(path(s.path).c_str(), X_OK) == 0);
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

// The .deb that scripts/test-package installs (HELLO_DEB), or one that cpack
// makes from this build tree.
class DebianPackage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _deb = envOr("HELLO_DEB", "");
        if(_deb.empty())
        {
            std::optional<Finished> cpack = run({CPACK_COMMAND, "--config", HELLO_BUILD_DIR "/CPackConfig.cmake",
                                                 "-B", _scratch.path()});
            ASSERT_TRUE(cpack) << "cpack hung";
            ASSERT_EQ(0, cpack->status) << cpack->output;
            for(const auto& f : std::filesystem::directory_iterator(_scratch.path()))
            {
                if(f.path().extension() == ".deb")
                {
                    _deb = f.path();
                }
            }
            ASSERT_FALSE(_deb.empty()) << cpack->output;
        }
    }

    std::string field(const std::string& name)
    {
        std::optional<Finished> deb = run({"dpkg-deb", "--field", _deb, name});
        return deb && deb->status == 0 ? deb->output : std::string();
    }

    ScratchDir _scratch;
    std::string _deb;
};

TEST_F(DebianPackage, ShipsEveryFileUnderUsr)
{
    std::optional<Finished> contents = run({"dpkg-deb", "--contents", _deb});
    ASSERT_TRUE(contents);
    ASSERT_EQ(0, contents->status);
    std::map<std::string, std::string> modes; // path -> mode, from "mode owner size date time path"
    for(const std::string& line : lines(contents->output))
    {
        modes[line.substr(line.rfind(' ') + 1)] = line.substr(0, line.find(' '));
    }
    for(const Shipped& s : shipped)
    {
        SCOPED_TRACE(s.path);
        auto m = modes.find(std::string("./usr/") + s.path);
        ASSERT_NE(modes.end(), m) << contents->output;
        EXPECT_EQ(s.executable ? "-rwxr-xr-x" : "-rw-r--r--", m->second);
    }

    // The entry runs the launcher where the package puts it.
    std::optional<Finished> extract = run({"dpkg-deb", "--extract", _deb, _scratch.path() + "/root"});
    ASSERT_TRUE(extract);
    ASSERT_EQ(0, extract->status);
    const std::string text = readFile(_scratch.path() + "/root/usr/" + Installed::entryPath());
    EXPECT_NE(std::string::npos, text.find(std::string("\nExec=\"/usr/") + launcher + "\"\n")) << text;
}

TEST_F(DebianPackage, DependsOnTheIceAndQtRuntimesAsLinked)
{
    EXPECT_EQ(HELLO_PACKAGE "\n", field("Package"));

    // "libc6 (>= 2.34), libzeroc-ice3.7, ..." -> the package names.
    std::set<std::string> depends;
    std::istringstream list(field("Depends"));
    for(std::string item; std::getline(list, item, ',');)
    {
        std::istringstream words(item);
        std::string name;
        words >> name;
        depends.insert(name);
    }
    for(const char* runtime : {"libzeroc-ice3.7", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libc6"})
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
