#include <Installed.h>

#include <Child.h>
#include <Files.h>

#include <cstdlib>
#include <fstream>

std::optional<Finished>
run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout)
{
    Child child(argv);
    if(!child.wait(timeout))
    {
        return std::nullopt;
    }
    return Finished{child.exitCode(), child.output()};
}

std::string
envOr(const char* name, const std::string& fallback)
{
    const char* value = getenv(name);
    return value && *value ? value : fallback;
}

void
Installed::SetUp()
{
    _prefix = envOr("HELLO_PREFIX", "");
    if(_prefix.empty())
    {
        _scratch.reset(new ScratchDir);
        _prefix = _scratch->path() + "/prefix";
        std::optional<Finished> install = run({CMAKE_COMMAND, "--install", HELLO_BUILD_DIR, "--prefix", _prefix});
        ASSERT_TRUE(install) << "cmake --install hung";
        ASSERT_EQ(0, install->status) << install->output;
        // A build for a distribution's package installs the programs without
        // the RPATH that finds the project's library beside them: here the
        // loader is told where the scratch prefix has it.
        if(!HELLO_INSTALL_RPATH)
        {
            // Needs _prefix, which path() reads. The 1 replaces an earlier value, such as the
            // library path of the previous test's prefix.
            setenv("LD_LIBRARY_PATH", path(HELLO_LIBDIR).c_str(), 1);
        }
    }
}

void
Installed::TearDown()
{
    _scratch.reset();
}

std::string
Installed::entryPath()
{
    return "share/applications/" HELLO_DESKTOP_ID ".desktop";
}

std::string
Installed::entryValue(const std::string& key) const
{
    std::ifstream entry(path(entryPath()));
    for(std::string line; std::getline(entry, line);)
    {
        // Comparing the "=" too keeps "Exec" from matching a line like "ExecX=/a".
        if(line.compare(0, key.size() + 1, key + "=") == 0)
        {
            std::string value = line.substr(key.size() + 1);
            // A lone quote is both front and back; the size check keeps it whole.
            if(value.size() >= 2 && value.front() == '"' && value.back() == '"')
            {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return std::string();
}
