// A request goes toward a dead server as often as a direct client's would,
// and fails as soon: Ice's retries are made once, by the router's worker,
// not again for the caller's own request to the router.

#include <ClientRun.h>
#include <Files.h>
#include <Faults.h>
#include <Net.h>

#include <Hello.h>
#include <Ice/Ice.h>
#include <IceForward/InProcessRouter.h>

#include <QDialog>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace
{

enum PeerKind
{
    Refused, // connects fail at once
    Hole     // connects never complete
};

// Where the Hello goes, and the attempts to connect that reach it.
class DeadEnd
{
public:
    explicit DeadEnd(PeerKind kind)
    {
        if(kind == Refused)
        {
            _refusing.emplace();
        }
        else
        {
            _hole.emplace();
            _pending.emplace(_hole->port());
        }
    }

    int port() const { return _refusing ? _refusing->port() : _hole->port(); }
    size_t attempts() const { return _refusing ? _refusing->attempts() : _pending->seen(); }

private:
    std::optional<ResettingPeer> _refusing;
    std::optional<BlackHole> _hole;
    std::optional<PendingConnects> _pending;
};

struct Outcome
{
    size_t attempts = 0;
    milliseconds elapsed{0};
};

struct RetryCase
{
    const char* name;
    PeerKind kind;
    const char* extra; // config lines on top of the shipped ones
    size_t attempts;   // per request, as the config's retry policy says
    int calls;
};

const RetryCase retryCases[] = {
    {"RefusedShippedConfig", Refused, "", 2, 2},
    {"RefusedThreeRetries", Refused, "Ice.RetryIntervals=0 10 50\n", 4, 2},
    {"RefusedNoRetry", Refused, "Ice.RetryIntervals=-1\n", 1, 2},
    {"BlackHoleShippedConfig", Hole, "", 2, 1},
    {"BlackHoleTwoRetries", Hole, "Ice.Override.ConnectTimeout=500\nIce.RetryIntervals=0 0\n", 3, 2},
};

void
PrintTo(const RetryCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string
configFor(const RetryCase& c, const DeadEnd& at)
{
    return shippedConfig("hello:tcp -h 127.0.0.1 -p " + std::to_string(at.port()), c.extra);
}

milliseconds
since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - t0);
}

// A client on the config, with the router installed as the program does, or
// without it.
class Caller
{
public:
    Caller(const std::string& config, bool routed)
    {
        ScratchDir dir;
        dir.write("config", config);
        Ice::InitializationData init;
        init.properties = Ice::createProperties();
        init.properties->load(dir.path() + "/config");
        if(routed)
        {
            _router.reset(new IceForward::InProcessRouter(init));
            _communicator = _router->communicator();
        }
        else
        {
            _communicator = Ice::initialize(init);
        }
        _hello = Demo::HelloPrx::uncheckedCast(
            _communicator->stringToProxy(init.properties->getProperty("Hello.Proxy")));
    }

    ~Caller()
    {
        if(_router)
        {
            _router->teardown();
        }
        else
        {
            _communicator->destroy();
        }
    }

    // One sayHello; the failure's printed text goes to failure.
    Outcome call(const DeadEnd& at, std::string& failure)
    {
        Outcome o;
        const size_t before = at.attempts();
        const auto t0 = std::chrono::steady_clock::now();
        try
        {
            _hello->sayHello(0);
            failure = "none";
        }
        catch(const Ice::Exception& ex)
        {
            std::ostringstream os;
            os << ex;
            failure = os.str();
        }
        o.elapsed = since(t0);
        o.attempts = at.attempts() - before;
        return o;
    }

private:
    Ice::CommunicatorPtr _communicator;
    std::unique_ptr<IceForward::InProcessRouter> _router;
    Demo::HelloPrx _hello;
};

// What a failure's printed text says went wrong, without the exception's
// type: a reset connect is a failed connect or a lost connection, by a race.
std::string
reasonOf(const std::string& printed)
{
    const std::string::size_type colon = printed.rfind(": ");
    return colon == std::string::npos ? printed : printed.substr(colon + 2);
}

void
note(const char* who, int call, const Outcome& o)
{
    std::cout << "[ measured ] " << who << " " << call << ": " << o.attempts << " attempts, failed after "
              << o.elapsed.count() << " ms" << std::endl;
}

class RetryPolicy : public ::testing::TestWithParam<RetryCase>
{
};

}

TEST_P(RetryPolicy, EachCallAttemptsAsOftenAndFailsAsSoonAsADirectClient)
{
    const RetryCase& c = GetParam();
    DeadEnd deadEnd(c.kind);
    const std::string config = configFor(c, deadEnd);

    std::string directFailure;
    const Outcome direct = Caller(config, false).call(deadEnd, directFailure);
    note("direct", 1, direct);
    EXPECT_EQ(c.attempts, direct.attempts);

    // One call right after the other's failure: a failure just relayed must
    // not answer a new call in place of the server.
    Caller routed(config, true);
    for(int i = 1; i <= c.calls; ++i)
    {
        std::string failure;
        const Outcome o = routed.call(deadEnd, failure);
        note("router", i, o);
        EXPECT_EQ(direct.attempts, o.attempts) << "call " << i;
        // Twice the direct client's time is what forwarding twice costs.
        EXPECT_LE(o.elapsed, direct.elapsed * 3 / 2 + 500ms) << "call " << i;
        // The original failure, inside the one the router's reply carries.
        EXPECT_NE(std::string::npos, failure.find(reasonOf(directFailure))) << failure;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RetryPolicy, ::testing::ValuesIn(retryCases),
                         [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

// The real window: the next click shows the failure of the one before, which
// was attempted as often as a direct client's.
TEST(RetryPolicy, AClickAgainstARefusingServerAttemptsAsOftenAsADirectClientAndItsFailureIsShown)
{
    const RetryCase& c = retryCases[0];
    DeadEnd deadEnd(c.kind);
    const std::string config = configFor(c, deadEnd);
    std::string directFailure;
    const Outcome direct = Caller(config, false).call(deadEnd, directFailure);

    size_t attempts = 0;
    ClientRun run = runClientWith(ClientSetup(config, [&](QDialog* dlg) {
        const size_t before = deadEnd.attempts();
        click(dlg, "Hello");
        // Attempts would go on for a second forwarding right after the first two.
        waitUntil([&] { return deadEnd.attempts() - before >= direct.attempts; });
        pump(1000ms);
        attempts = deadEnd.attempts() - before;
        click(dlg, "Hello");
    }), faultWatchdog);
    EXPECT_EQ(direct.attempts, attempts);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ("Error", run.boxes[0].title);
    EXPECT_TRUE(run.boxes[0].text.contains(QString::fromStdString(reasonOf(directFailure))))
        << run.boxes[0].text.toStdString();
}

namespace
{

// A relay on 127.0.0.1 that joins each connection made to it to a new one to
// the target port. When the target closes its side, the client's side stays
// open, as when a server restarts and its close never reaches the client;
// the client's next bytes on it get a reset instead.
class StaleRelay
{
public:
    explicit StaleRelay(int target) :
        _listener(listenLoopback(16)),
        _port(portOf(_listener)),
        _target(target)
    {
        if(pipe2(_wake, O_CLOEXEC) != 0)
        {
            throw std::runtime_error("pipe failed");
        }
        _thread = std::thread([this] { run(); });
    }

    ~StaleRelay()
    {
        if(write(_wake[1], "x", 1) != 1)
        {
            // The thread also ends when the listener closes.
        }
        _thread.join();
        for(const Pair& p : _pairs)
        {
            close(p.client);
            if(p.server >= 0)
            {
                close(p.server);
            }
        }
        close(_listener);
        close(_wake[0]);
        close(_wake[1]);
    }

    int port() const { return _port; }
    // Stale connections the client has sent on.
    size_t resets() const { return _resets; }

private:
    struct Pair
    {
        int client;
        int server; // -1 once the target has closed it
    };

    void run()
    {
        char buf[65536];
        while(true)
        {
            std::vector<pollfd> fds = {{_listener, POLLIN, 0}, {_wake[0], POLLIN, 0}};
            for(const Pair& p : _pairs)
            {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0}); // a negative descriptor is skipped
            }
            if(poll(fds.data(), fds.size(), -1) < 0 || fds[1].revents)
            {
                return;
            }
            const size_t polled = _pairs.size();
            if(fds[0].revents)
            {
                accept();
            }
            for(size_t i = polled; i-- > 0;)
            {
                Pair& p = _pairs[i];
                if(fds[2 + 2 * i + 1].revents && p.server >= 0)
                {
                    const ssize_t n = read(p.server, buf, sizeof(buf));
                    if(n <= 0)
                    {
                        close(p.server);
                        p.server = -1;
                    }
                    else if(write(p.client, buf, n) != n)
                    {
                        // The client is gone: its own event says so.
                    }
                }
                if(fds[2 + 2 * i].revents)
                {
                    const ssize_t n = read(p.client, buf, sizeof(buf));
                    if(n > 0 && p.server >= 0)
                    {
                        if(write(p.server, buf, n) != n)
                        {
                            // The target is gone: its own event says so.
                        }
                        continue;
                    }
                    if(n > 0)
                    {
                        ++_resets;
                        linger reset = {1, 0};
                        setsockopt(p.client, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
                    }
                    close(p.client);
                    if(p.server >= 0)
                    {
                        close(p.server);
                    }
                    _pairs.erase(_pairs.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
        }
    }

    void accept()
    {
        const int client = accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if(client < 0)
        {
            return;
        }
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = loopbackAddress(_target);
        if(connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        {
            close(server);
            close(client);
            return;
        }
        _pairs.push_back({client, server});
    }

    const int _listener;
    const int _port;
    const int _target;
    int _wake[2];
    std::vector<Pair> _pairs; // the relay's thread only
    std::atomic<size_t> _resets{0};
    std::thread _thread;
};

// The bundled server on that port.
std::unique_ptr<Child>
startHelloServer(int port)
{
    std::unique_ptr<Child> server(
        new Child({HELLO_SERVER_PATH, "--Hello.Endpoints=tcp -h 127.0.0.1 -p " + std::to_string(port)}));
    EXPECT_TRUE(server->lineStartingWith("ready: ", 30s)) << server->output();
    return server;
}

// Clicks Hello, kills the server on serverPort and starts it again there,
// and clicks Hello again; the client calls clientPort. Both clicks must
// reach a server, and no box may show.
void
expectBothClicksReachTheServer(int serverPort, int clientPort)
{
    std::unique_ptr<Child> server = startHelloServer(serverPort);
    bool first = false, second = false;
    ClientRun run = runClientWith(ClientSetup(shippedConfig("hello:tcp -h 127.0.0.1 -p " + std::to_string(clientPort)),
                                              [&](QDialog* dlg) {
        click(dlg, "Hello");
        // Killed only once its reply is back: killed before, the first call
        // fails honestly, and the second click shows that failure.
        first = server->lineStartingWith("Hello World!", 20s).has_value() && waitForReplies(20s);
        server->kill();
        server = startHelloServer(serverPort);
        click(dlg, "Hello");
        second = server->lineStartingWith("Hello World!", 20s).has_value();
        pump(500ms);
    }), faultWatchdog);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second) << server->output();
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front().text.toStdString();
}

}

// The worker's own retry stays: a server restarted between two clicks is
// reached by the next, whether its close reached the client or not.
TEST(RetryPolicy, ServerRestartedBetweenTwoClicksIsReachedByTheNextWithoutABox)
{
    const int port = freePort();
    expectBothClicksReachTheServer(port, port);
}

TEST(RetryPolicy, ServerRestartedUnnoticedBetweenTwoClicksIsReachedByTheNextWithoutABox)
{
    const int port = freePort();
    StaleRelay relay(port);
    // The second click's request goes out on the stale connection, is reset,
    // and only the worker's retry sends it on a new one.
    expectBothClicksReachTheServer(port, relay.port());
    EXPECT_EQ(1u, relay.resets());
}
