#include <Setups.h>

#include <Ice/Ice.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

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

}

std::string
exampleProperty(const std::string& name, const std::string& key)
{
    Ice::PropertiesPtr properties = Ice::createProperties();
    properties->load(examplePath(name));
    return properties->getProperty(key);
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
