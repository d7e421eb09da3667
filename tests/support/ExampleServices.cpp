#include <ExampleServices.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <signal.h>

using namespace std::chrono_literals;

namespace
{

// The example's default registry port, replaced in every configuration.
const int examplePort = 4061;

// Port 0: the system chooses, and the registry's trace tells.
std::vector<std::string>
registryArgs(const ScratchDir& dir)
{
    std::filesystem::create_directory(dir.path() + "/db");
    dir.write("registry.config", withPort(example("icegrid-registry.config"), examplePort, 0));
    return {"icegridregistry", "--Ice.Config=" + dir.path() + "/registry.config", "--Ice.Trace.Network=1"};
}

std::vector<std::string>
glacier2Args(const ScratchDir& dir, const std::string& config, const std::function<void(const ScratchDir&)>& prepare)
{
    if(prepare)
    {
        prepare(dir);
    }
    dir.write("router.config", withPort(config, exampleGlacier2Port, 0));
    return {"glacier2router", "--Ice.Config=" + dir.path() + "/router.config", "--Ice.Trace.Network=1"};
}

// The port the adapter listens on, as the program's network trace in log
// tells once it accepts connections there.
int
listeningPort(Child& child, const std::string& log, const std::string& adapter)
{
    const std::regex published("object adapter `" + adapter + "':\\s+(tcp|ssl) -h 127.0.0.1 -p ([0-9]+)");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while(true)
    {
        const std::string text = readFile(log);
        std::smatch m;
        if(std::regex_search(text, m, published) &&
           text.find("accepting " + m[1].str() + " connections at 127.0.0.1:" + m[2].str()) != std::string::npos)
        {
            return std::stoi(m[2]);
        }
        if(child.wait(0ms) || std::chrono::steady_clock::now() > deadline)
        {
            throw std::runtime_error("no " + adapter + " listening:\n" + text);
        }
        std::this_thread::sleep_for(20ms);
    }
}

}

const int exampleGlacier2Port = 4063;
const int exampleHelloPort = 10000;
const std::string glacier2User = "alice";
const std::string glacier2Password = "open sesame";

std::string
examplePath(const std::string& name)
{
    return HELLO_SOURCE_DIR "/client/examples/" + name;
}

std::string
example(const std::string& name)
{
    if(!std::ifstream(examplePath(name)))
    {
        throw std::runtime_error("cannot read " + examplePath(name));
    }
    return readFile(examplePath(name));
}

std::string
withPort(const std::string& text, int from, int to)
{
    const std::string old = "-p " + std::to_string(from);
    const std::string replacement = "-p " + std::to_string(to);
    std::string result = text;
    bool found = false;
    for(std::string::size_type p = result.find(old); p != std::string::npos; p = result.find(old, p))
    {
        // The whole port only: -p 4063 is not -p 40631.
        if(p + old.size() < result.size() && isdigit(static_cast<unsigned char>(result[p + old.size()])))
        {
            p += old.size();
            continue;
        }
        result.replace(p, old.size(), replacement);
        p += replacement.size();
        found = true;
    }
    if(!found)
    {
        throw std::runtime_error("no `" + old + "' to replace in:\n" + text);
    }
    return result;
}

void
writeGlacier2Passwords(const ScratchDir& dir)
{
    Child openssl({"openssl", "passwd", "-6", glacier2Password}, dir.path() + "/openssl.log");
    std::optional<std::string> hash = openssl.lineStartingWith("$6$", 30s);
    if(!hash)
    {
        throw std::runtime_error("openssl passwd failed:\n" + readFile(dir.path() + "/openssl.log"));
    }
    dir.write("passwords", glacier2User + " $6$" + *hash + "\n");
}

Registry::Registry() :
    _child(registryArgs(_dir), _dir.path() + "/registry.log", {}, _dir.path()),
    _port(listeningPort(_child, _dir.path() + "/registry.log", "IceGrid.Registry.Client"))
{
}

std::string
Registry::pointedAt(const std::string& config) const
{
    return withPort(config, examplePort, _port);
}

Glacier2Router::Glacier2Router(const std::string& config, const std::function<void(const ScratchDir&)>& prepare) :
    _child(glacier2Args(_dir, config, prepare), _dir.path() + "/router.log", {}, _dir.path()),
    _port(listeningPort(_child, _dir.path() + "/router.log", "Glacier2.Client"))
{
}

std::string
Glacier2Router::pointedAt(const std::string& config) const
{
    return withPort(config, exampleGlacier2Port, _port);
}

Glacier2Router::~Glacier2Router()
{
    // A stopped process would hold the polite stop up.
    if(_frozen)
    {
        _child.kill();
    }
}

bool
Glacier2Router::stop()
{
    ::kill(_child.pid(), SIGTERM);
    if(!_child.wait(60s))
    {
        _child.kill();
        return false;
    }
    return _child.exitCode() == 0;
}

void
Glacier2Router::freeze()
{
    ::kill(_child.pid(), SIGSTOP);
    _frozen = true;
}

void
icegridadmin(const std::string& config, const std::string& commands)
{
    ScratchDir dir;
    dir.write("admin.config", config);
    // Any user will do: the example registry lets everyone in.
    Child tool({"icegridadmin", "--Ice.Config=" + dir.path() + "/admin.config", "-u", "admin", "-p", "admin", "-e",
                commands},
               dir.path() + "/stderr");
    if(!tool.wait(60s) || tool.exitCode() != 0)
    {
        throw std::runtime_error("icegridadmin -e '" + commands + "' failed:\n" + tool.output() +
                                 readFile(dir.path() + "/stderr"));
    }
}
