#include <ClientConfig.h>
#include <CountingServer.h>
#include <Format.h>
#include <Options.h>
#include <Process.h>
#include <Results.h>
#include <TeardownItem.h>

#include <Hello.h>
#include <IceForward/Forwarding.h>
#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <atomic>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include <unistd.h>

using std::chrono::milliseconds;

namespace
{

// Closing the window must end the process within this, whatever the server
// does and whether or not the config sets time-outs.
const double exitTargetMs = 3000;

// What the client does before its window is closed.
struct Drive
{
    int clicks;   // on "Hello"
    int onewayMs; // "Send Oneway" ticking this long before the close; 0: not at all
};

// From "closing" to the exit, in ms; -1 if it does not exit. counter, if
// any, tells how many requests reached the server.
double
teardown(int port, const std::string& config, const Drive& drive, int& reached, Counter* counter)
{
    const std::string dir = options.workDir + "/teardown-" + std::to_string(port);
    std::system(("mkdir -p '" + dir + "'").c_str());
    std::ofstream(dir + "/config") << config;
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
                {{"QT_QPA_PLATFORM", "offscreen"},
                 {"HELLO_BENCH_CLICKS", std::to_string(drive.clicks)},
                 {"HELLO_BENCH_ONEWAY_MS", std::to_string(drive.onewayMs)}});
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
    if(!child.wait(milliseconds(150000)))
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
    double ms = teardown(port, configFor(port), Drive{options.teardownCalls, 0}, reached, &counter);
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
    double ms = teardown(hole.port(), configFor(hole.port()), Drive{options.teardownCalls, 0}, reached, nullptr);
    std::cerr << "  black hole: " << fmt(ms) << " ms" << std::endl;
    std::string t = connectTimeout > 0 ? std::to_string(connectTimeout) : "none";
    rows.push_back({"5", "close to exit, ms: black hole", fmt(ms), "connect time-out " + t + " (config)",
                    connectTimeout > 0 ? fmt(ms / connectTimeout, 3) : "-", "<= connect time-out",
                    yes(ms >= 0 && connectTimeout > 0 && ms <= connectTimeout)});
}

void
againstTarget(const std::string& what, double ms, std::vector<Row>& rows)
{
    std::cerr << "  " << what << ": " << fmt(ms) << " ms" << std::endl;
    rows.push_back({"5", "close to exit, ms: " + what, fmt(ms), "target " + fmt(exitTargetMs, 0),
                    fmt(ms / exitTargetMs, 3), "<= " + fmt(exitTargetMs, 0) + " ms",
                    yes(ms >= 0 && ms <= exitTargetMs)});
}

// The worker blocked in a oneway whose connect never completes, more ticks
// and the Hellos queued behind it.
void
blackHoleWithOneways(std::vector<Row>& rows)
{
    BlackHole hole;
    int reached = 0;
    double ms = teardown(hole.port(), bareConfigAt(hole.port()), Drive{options.teardownCalls, 1000}, reached,
                         nullptr);
    againstTarget("black hole, oneways in flight and queued, no config time-outs", ms, rows);
}

// A server that validates the connection and never reads: the close
// handshake goes unanswered. With a small receive buffer (and a small send
// buffer, which is no time-out) the Hellos fill it and the worker's oneway
// send blocks behind them.
void
silentPeer(bool full, std::vector<Row>& rows)
{
    SilentPeer peer(true, full ? 1 : 0);
    std::string config = bareConfigAt(peer.port()) + (full ? "Ice.TCP.SndSize=16384\n" : "");
    Drive drive = full ? Drive{3000, 1000} : Drive{options.teardownCalls, 0};
    int reached = 0;
    double ms = teardown(peer.port(), config, drive, reached, nullptr);
    againstTarget(full ? "silent peer, receive side full, no config time-outs"
                       : "silent peer, " + std::to_string(drive.clicks) + " twoways outstanding, no config time-outs",
                  ms, rows);
}

// Counts the forwarded oneways the router reports it could not send on.
class CountedFailures : public IceForward::OnewayFailureHandler
{
public:
    void onewayFailed(const Ice::ObjectPrx&, const std::string&, const Ice::Exception&) override { ++count; }
    std::atomic<int> count{0};
};

// The library's teardown() with queuedOneways forwarded oneways queued behind
// one to a target that holds the worker for slowMs (a peer that never
// validates the connection, up to the connect time-out): how many reach the
// server, how many are reported not sent, and how long teardown() takes,
// against its close bound (1000 ms, none set).
void
queuedBehindASlowTarget(int slowMs, std::vector<Row>& rows)
{
    const int queuedOneways = 1000;
    const double boundMs = 1000;
    int port = 0;
    std::unique_ptr<Child> server = startServer("ok", port);
    Counter counter(port);
    SilentPeer slow(false);
    Ice::InitializationData init;
    init.properties = Ice::createProperties();
    init.properties->setProperty("Ice.Override.ConnectTimeout", std::to_string(slowMs));
    init.properties->setProperty("Ice.RetryIntervals", "-1");
    init.properties->setProperty("Ice.Warn.Connections", "0");
    double ms = 0;
    IceUtil::Handle<CountedFailures> failures = new CountedFailures;
    {
        IceForward::InProcessRouter router(init);
        router.setOnewayFailureHandler(failures);
        const Ice::CommunicatorPtr communicator = router.communicator();
        Demo::HelloPrx hello = Demo::HelloPrx::uncheckedCast(
            communicator->stringToProxy("hello:tcp -h 127.0.0.1 -p " + std::to_string(port)));
        hello->sayHello(0); // the worker's connection to the server is up
        counter.reset();
        IceForward::onewayForwarded(Demo::HelloPrx::uncheckedCast(
            communicator->stringToProxy("slow:tcp -h 127.0.0.1 -p " + std::to_string(slow.port()))))->sayHello(0);
        const Demo::HelloPrx oneway = IceForward::onewayForwarded(hello);
        for(int i = 0; i < queuedOneways; ++i)
        {
            oneway->sayHello(0);
        }
        const long long start = nowNs();
        router.teardown();
        ms = static_cast<double>(nowNs() - start) / 1e6;
    }
    const long long reached = counter.settle(queuedOneways, milliseconds(5000)).count;
    std::cerr << "  " << queuedOneways << " oneways behind a target slow by " << slowMs << " ms: " << reached
              << " reached, " << failures->count << " reported, teardown " << fmt(ms) << " ms" << std::endl;
    const std::string what = std::to_string(queuedOneways) + " oneways queued behind a target slow by " +
                             std::to_string(slowMs) + " ms";
    // Within the bound every one of them can go; beyond it, none.
    const long long expected = slowMs < boundMs ? queuedOneways : 0;
    rows.push_back({"5", "teardown(), oneways reached / reported not sent: " + what,
                    std::to_string(reached) + " / " + std::to_string(failures->count.load()),
                    "sent " + std::to_string(queuedOneways), fmt(static_cast<double>(reached) / queuedOneways, 3),
                    (expected ? "all reach" : "all reported"),
                    yes(reached == expected && reached + failures->count.load() >= queuedOneways)});
    // The bound, and the communicator's destroy after it.
    const double targetMs = boundMs * 1.1;
    rows.push_back({"5", "teardown(), ms: " + what, fmt(ms), "close bound " + fmt(boundMs, 0),
                    fmt(ms / boundMs, 3), "<= " + fmt(targetMs, 0) + " ms", yes(ms <= targetMs)});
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
    blackHoleWithOneways(rows);
    silentPeer(false, rows);
    silentPeer(true, rows);
    queuedBehindASlowTarget(300, rows);
    queuedBehindASlowTarget(3000, rows);
}
