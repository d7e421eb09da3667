#include <Setups.h>

#include <Ice/Ice.h>

#include <gtest/gtest.h>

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

std::vector<std::string>
serverArgs(const ScratchDir& dir, const std::string& config, const std::vector<std::string>& more)
{
    dir.write("server.config", config);
    std::vector<std::string> args = {HELLO_SERVER_PATH, "--Ice.Config=" + dir.path() + "/server.config"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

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
exampleProperty(const std::string& name, const std::string& key)
{
    Ice::PropertiesPtr properties = Ice::createProperties();
    properties->load(examplePath(name));
    return properties->getProperty(key);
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

BundledServer::BundledServer(const ScratchDir& dir, const std::string& config, const std::vector<std::string>& args) :
    _child(serverArgs(dir, config, args), "", {}, dir.path())
{
    std::optional<std::string> proxy = _child.lineStartingWith("ready: ", 30s);
    if(!proxy)
    {
        throw std::runtime_error("the bundled server did not start:\n" + _child.output());
    }
    _proxy = *proxy;
}

int
BundledServer::port() const
{
    std::smatch m;
    if(!std::regex_search(_proxy, m, std::regex(" -p ([0-9]+)")))
    {
        throw std::runtime_error("no port in " + _proxy);
    }
    return std::stoi(m[1]);
}

int
BundledServer::hellos()
{
    const std::string said = "Hello World!";
    int n = 0;
    const std::string& output = _child.output();
    for(std::string::size_type p = output.find(said); p != std::string::npos; p = output.find(said, p + 1))
    {
        ++n;
    }
    return n;
}

bool
BundledServer::waitForHellos(int n, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while(hellos() < n)
    {
        if(std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void
BundledServer::kill()
{
    _child.kill();
    if(!_child.wait(30s))
    {
        throw std::runtime_error("the bundled server outlived SIGKILL");
    }
}

void
checkHello(ClientSetup setup, BundledServer& server, const std::string& failure)
{
    setup.drive = [&](QDialog* dlg) {
        if(failure.empty())
        {
            // A failed first call would show in a box at the second click.
            for(int n = 1; n <= 2; ++n)
            {
                click(dlg, "Hello");
                EXPECT_TRUE(waitUntil([&] { return server.hellos() >= n; }, 30s)) << server.output();
            }
            pump(200ms);
            return;
        }
        // A failure comes up in its box at a click after it arrived, and
        // the box ends the run.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while(findHelloDialog() && std::chrono::steady_clock::now() < deadline)
        {
            click(dlg, "Hello");
            pump(200ms);
        }
    };
    ClientRun run = runClientWith(setup);

    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(run.dialogShown);
    if(failure.empty())
    {
        EXPECT_TRUE(run.boxes.empty()) << run.boxes.front().title.toStdString() << ": "
                                       << run.boxes.front().text.toStdString();
    }
    else
    {
        EXPECT_EQ(0, server.hellos()) << server.output();
        ASSERT_EQ(1u, run.boxes.size());
        EXPECT_EQ("Error", run.boxes[0].title);
        EXPECT_TRUE(run.boxes[0].text.contains(QString::fromStdString(failure))) << run.boxes[0].text.toStdString();
        // The failure as without the router, not as it crossed it.
        EXPECT_FALSE(run.boxes[0].text.contains("UnknownLocalException")) << run.boxes[0].text.toStdString();
    }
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

Glacier2Site::Glacier2Site(const std::string& routerExtra) :
    router(example("glacier2-router.config") + routerExtra, writeGlacier2Passwords),
    server(serverDir, "Hello.Endpoints=tcp -h 127.0.0.1\n")
{
}

std::string
Glacier2Site::clientConfig() const
{
    return router.pointedAt(withPort(example("glacier2.config"), exampleHelloPort, server.port()));
}

ClientSetup
Glacier2Site::client(std::function<void(QDialog*)> login) const
{
    ClientSetup setup(clientConfig());
    setup.login = std::move(login);
    return setup;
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
