#include <ClientConfig.h>
#include <CountingServer.h>
#include <Format.h>
#include <Options.h>
#include <Process.h>
#include <Results.h>
#include <TeardownItem.h>

#include <Ice/Ice.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include <unistd.h>

using std::chrono::milliseconds;

namespace
{

// From "closing" to the exit, in ms; -1 if it does not exit. counter, if
// any, tells how many requests reached the server.
double
teardown(int port, int& reached, Counter* counter)
{
    const std::string dir = options.workDir + "/teardown-" + std::to_string(port);
    std::system(("mkdir -p '" + dir + "'").c_str());
    std::ofstream(dir + "/config") << configFor(port);
    if(counter)
    {
        counter->reset();
    }
    std::string self = options.binDir + "/bench_client";
    std::string cwd = get_current_dir_name();
    // The client reads "config" in its working directory.
    if(chdir(dir.c_str()) != 0)
    {
        throw std::runtime_error("cannot enter " + dir);
    }
    Child child({self}, options.workDir + "/client.log",
                {{"QT_QPA_PLATFORM", "offscreen"}, {"HELLO_BENCH_CLICKS", std::to_string(options.teardownCalls)}});
    if(chdir(cwd.c_str()) != 0)
    {
        throw std::runtime_error("cannot go back to " + cwd);
    }
    std::string line;
    long long closing = 0;
    while(child.readLine(line, milliseconds(20000)))
    {
        if(line.compare(0, 8, "closing ") == 0)
        {
            closing = std::stoll(line.substr(8));
            break;
        }
    }
    reached = counter ? static_cast<int>(counter->get().count) : 0;
    if(!closing)
    {
        throw std::runtime_error("the client did not come up (see " + options.workDir + "/client.log)");
    }
    if(!child.wait(milliseconds(60000)))
    {
        return -1;
    }
    return static_cast<double>(nowNs() - closing) / 1e6;
}

void
neverReplying(std::vector<Row>& rows)
{
    int port = 0;
    std::unique_ptr<Child> never = startServer("never", port);
    Counter counter(port);
    int reached = 0;
    double ms = teardown(port, reached, &counter);
    std::cerr << "  never-replying server: " << fmt(ms) << " ms, " << reached << " requests had reached it"
              << std::endl;
    rows.push_back({"5", "close to exit, ms: server never replies (" + std::to_string(reached) + " calls held)",
                    fmt(ms), "target 1000", fmt(ms / 1000, 3), "<= 1000 ms", yes(ms >= 0 && ms <= 1000)});
}

// Bounded by the connect time-out of the shipped config (-1: none).
void
blackHole(int connectTimeout, std::vector<Row>& rows)
{
    BlackHole hole;
    int reached = 0;
    double ms = teardown(hole.port(), reached, nullptr);
    std::cerr << "  black hole: " << fmt(ms) << " ms" << std::endl;
    std::string t = connectTimeout > 0 ? std::to_string(connectTimeout) : "none";
    rows.push_back({"5", "close to exit, ms: black hole", fmt(ms), "connect time-out " + t + " (config)",
                    connectTimeout > 0 ? fmt(ms / connectTimeout, 3) : "-", "<= connect time-out",
                    yes(ms >= 0 && connectTimeout > 0 && ms <= connectTimeout)});
}

}

void
runTeardownItem(std::vector<Row>& rows)
{
    std::cerr << "item 5: teardown with " << options.teardownCalls << " calls outstanding" << std::endl;
    Ice::PropertiesPtr props = Ice::createProperties();
    props->load(options.config);
    const int connectTimeout = props->getPropertyAsIntWithDefault("Ice.Override.ConnectTimeout", -1);
    neverReplying(rows);
    blackHole(connectTimeout, rows);
}
