// The loopback router against another process of the machine: it serves only
// connections whose other end this process holds.

#include <Certificates.h>
#include <Child.h>
#include <RecordingServer.h>
#include <Routed.h>

#include <admission/AdmissionRule.h>
#include <admission/DescriptorLook.h>
#include <admission/ReportedConnections.h>
#include <admission/ReportingObserverI.h>
#include <Net.h>
#include <Threads.h>
#include <OrdinaryUser.h>
#include <Unread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <map>
#include <memory>
#include <thread>
#include <IceForward/Forwarding.h>

#include <Attack.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{

// Its lines "name: value" by name; it is given until its end to write them.
std::map<std::string, std::string>
outcomesOf(Child& intruder, std::chrono::seconds bound = 60s)
{
    std::map<std::string, std::string> outcomes;
    std::string line;
    while(intruder.readLine(line, bound))
    {
        const size_t colon = line.find(": ");
        if(colon != std::string::npos)
        {
            outcomes[line.substr(0, colon)] = line.substr(colon + 2);
        }
    }
    EXPECT_TRUE(intruder.wait(10s)) << "the intruder did not end";
    EXPECT_EQ(0, intruder.exitCode()) << intruder.output();
    return outcomes;
}

int
portOf(const RoutedClient& client)
{
    return Ice::TCPEndpointInfoPtr::dynamicCast(client.clientProxy()->ice_getEndpoints().at(0)->getInfo())->port;
}

// An intruder that holds connections: "hold" or "padding", COUNT of them, for SECONDS.
std::unique_ptr<Child>
holding(const RoutedClient& client, const char* how, int count, int seconds)
{
    std::unique_ptr<Child> intruder(new Child({ROUTER_INTRUDER_PATH, how, std::to_string(portOf(client)),
                                               std::to_string(count), std::to_string(seconds)}));
    std::string line;
    EXPECT_TRUE(intruder->readLine(line, 60s) && line == "held") << intruder->output();
    return intruder;
}

// Every attempt of the intruder, by name, with its outcome.
std::map<std::string, std::string>
intrude(const RoutedClient& client, const std::string& registered, const std::string& ownTarget)
{
    Child intruder({ROUTER_INTRUDER_PATH, "attempts", client.communicator->proxyToString(client.clientProxy()),
                    client.communicator->proxyToString(client.routerProxy()), registered, ownTarget});
    return outcomesOf(intruder);
}

// How long a call takes, in us.
double
timed(const std::function<void()>& call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Calls made as a user clicks, one every 10 ms until done() says stop: how
// long each click waited for its answer, in us, from the moment it was due
// (a call that takes long delays the clicks due meanwhile).
std::vector<double>
clicks(const std::function<void()>& call, const std::function<bool()>& done)
{
    std::vector<double> us;
    auto due = std::chrono::steady_clock::now();
    while(!done())
    {
        std::this_thread::sleep_until(due);
        call();
        const auto end = std::chrono::steady_clock::now();
        for(; due <= end; due += 10ms)
        {
            us.push_back(std::chrono::duration<double, std::micro>(end - due).count());
        }
    }
    return us;
}

double
median(std::vector<double> us)
{
    if(us.empty())
    {
        return 0;
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

// The client's own twoways while others attack stay within a few times
// their unattacked latency (a generous bound: the machine may be busy).
// Instrumented builds (HELLO_LOAD_SCALE below 1) answer an attacker several
// times slower than it attacks, so their slack grows by that factor, still
// far below the waits of seconds this catches.
void
expectWithinAFewTimes(const char* what, const std::vector<double>& attacked, const std::vector<double>& calm)
{
    ASSERT_FALSE(attacked.empty()) << what;
    const char* scale = getenv("HELLO_LOAD_SCALE");
    const double slowdown = scale && atof(scale) > 0 && atof(scale) < 1 ? 1 / atof(scale) : 1;
    EXPECT_LT(median(attacked), 5 * median(calm) + 20000 * slowdown)
        << what << ": median " << median(attacked) << " us while attacked, " << median(calm) << " us before ("
        << attacked.size() << " calls)";
}

void
expectAllRefused(const std::map<std::string, std::string>& outcomes)
{
    const char* const answerable[] = {"sayHello", "shutdown", "getClientProxy", "addProxies", "own target", "ping",
                                      "garbage"};
    for(const char* name : answerable)
    {
        ASSERT_TRUE(outcomes.count(name)) << "no outcome for " << name;
        EXPECT_EQ("refused", outcomes.at(name).substr(0, 7)) << name << ": " << outcomes.at(name);
    }
    EXPECT_TRUE(outcomes.count("oneway sayHello"));
}

}

// The server plain, or on TLS requiring client certificates that only the
// client has: the other process holds none, so only the router could carry
// its requests there.
class ForeignPeer : public ::testing::TestWithParam<bool>
{
protected:
    static Ice::PropertyDict serverProperties(const Certificates& certificates)
    {
        Ice::PropertyDict p;
        if(GetParam())
        {
            p = certificates.serverProperties();
            p["Recording.Endpoints"] = "ssl -h 127.0.0.1";
        }
        return p;
    }

    Certificates certificates;
    RecordingServer server{serverProperties(certificates)};
    RoutedClient client{GetParam() ? certificates.clientProperties() : Ice::PropertyDict()};
    // A server of its own for the other process to register, reachable without TLS.
    RecordingServer theirs;
};

TEST_P(ForeignPeer, AnotherProcessIsRefusedAndTheClientsOwnCallsGoOn)
{
    Ice::ObjectPrx hello = client.proxy(server.proxy());
    hello->ice_ping(); // "hello" is registered and its connection is open
    server.clear();

    expectAllRefused(intrude(client, "hello", theirs.proxy("theirs")));
    EXPECT_EQ(0u, server.count()) << "a request of the other process reached the server";
    EXPECT_EQ(0u, theirs.count()) << "the other process's own target was reached";

    // Its addProxies registered nothing: the target is unknown to the forwarder.
    // (Asked directly: a routed proxy would register it.)
    Ice::ObjectPrx unknown = client.clientProxy()->ice_identity(Ice::stringToIdentity("theirs"));
    EXPECT_THROW(unknown->ice_collocationOptimized(false)->ice_router(0)->ice_ping(), Ice::ObjectNotExistException);

    Ice::Context onewayContext;
    onewayContext[IceForward::forwardContextKey] = IceForward::forwardOnewayValue;
    hello->ice_ping();
    hello->ice_oneway()->ice_ping(onewayContext);
    EXPECT_TRUE(server.waitFor(2));
}

INSTANTIATE_TEST_SUITE_P(Server, ForeignPeer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tls" : "Tcp"; });

TEST(ForeignPeer, OwnCallsOverSeveralLoopbackConnectionsAreServed)
{
    RecordingServer server;
    RoutedClient client;
    Ice::ObjectPrx first = client.proxy(server.proxy());
    Ice::ObjectPrx second = first->ice_connectionId("second");
    Ice::ObjectPrx third = first->ice_connectionId("third")->ice_timeout(30000);
    for(int round = 0; round < 2; ++round)
    {
        first->ice_ping();
        second->ice_ping();
        third->ice_ping();
    }
    EXPECT_NE(first->ice_getCachedConnection(), second->ice_getCachedConnection());
    EXPECT_NE(second->ice_getCachedConnection(), third->ice_getCachedConnection());
    EXPECT_EQ(6u, server.count());
}

// The router's door against another process, with the kernel's socket
// diagnostics and, as on kernels without them, with its text table alone.
class Unavailable : public SocketTable
{
public:
    Result find(const TcpEnds&, TcpSocket&) override { return SocketTable::Unavailable; }
};

class TableInUse
{
public:
    explicit TableInUse(bool textOnly) : _fallback(_unavailable, textTable())
    {
        if(textOnly)
        {
            useSocketTable(&_fallback);
        }
    }
    ~TableInUse() { useSocketTable(nullptr); }

private:
    Unavailable _unavailable;
    FallbackTable _fallback;
};

class Door : public ::testing::TestWithParam<bool>
{
protected:
    // Own calls, twoway and oneway, each answered; n of each.
    void ownCallsAnswered(Ice::ObjectPrx& hello, int n)
    {
        Ice::Context onewayContext;
        onewayContext[IceForward::forwardContextKey] = IceForward::forwardOnewayValue;
        const size_t before = server.count();
        for(int i = 0; i < n; ++i)
        {
            hello->ice_ping();
            hello->ice_oneway()->ice_ping(onewayContext);
        }
        EXPECT_TRUE(server.waitFor(before + 2 * n)) << server.count() - before << " of " << 2 * n;
    }

    TableInUse table{GetParam()}; // first: the router finds its table when it is installed
    RecordingServer server;
    std::unique_ptr<RoutedClient> client{new RoutedClient};
    RecordingServer theirs;
};

TEST_P(Door, EveryWayInIsRefused)
{
    Ice::ObjectPrx hello = client->proxy(server.proxy());
    hello->ice_ping();
    server.clear();
    expectAllRefused(intrude(*client, "hello", theirs.proxy("theirs")));
    EXPECT_EQ(0u, server.count());
    ownCallsAnswered(hello, 1);
}

// The door keeper's own decisions, on connections that send no request, so
// that nothing but the door keeper can close them. Another process's is
// reset as it opens, not at a later look (every 10 s when idle).
TEST_P(Door, AnotherProcesssConnectionIsResetAsItOpens)
{
    const int count = 20;
    Child intruder({ROUTER_INTRUDER_PATH, "reset", std::to_string(portOf(*client)), std::to_string(count)});
    std::vector<double> us;
    std::string line;
    while(intruder.readLine(line, 60s))
    {
        us.push_back(std::stod(line));
    }
    EXPECT_TRUE(intruder.wait(10s));
    ASSERT_EQ(static_cast<size_t>(count), us.size()) << intruder.output();
    // Typically within a millisecond.
    EXPECT_LT(us.back(), 3e6) << "the slowest reset, us";
}

// A socket of this process whose connection our middleware never reported
// (as one handed to us): refused when the wait for the report ends, and
// what it sent meanwhile never reached the adapter. Where the socket filter
// holds, none of it was even acknowledged; where the kernel refuses it (an
// unprivileged process here), the small window took it all in, and the
// middleware still read none of it: with socket diagnostics it is refused
// as the middleware reports it, since no connection of ours to the port was
// in flight, so no report could come.
TEST_P(Door, AConnectionWhoseReportNeverComesIsRefusedWhenTheWaitEndsUnread)
{
    const SentBytes sent = sendUnreported(portOf(*client), compressedPadding(3), 10s);
    if(tcpSocketFilterAllowed())
    {
        EXPECT_EQ(0, sent.acknowledged) << "the adapter's side took in what the connection sent";
    }
    if(!tcpSocketFilterAllowed() && !GetParam()) // the text table is left to the door keeper's wait
    {
        EXPECT_LT(sent.openFor, reportWait / 2) << "waited for a report that could not come";
    }
    else
    {
        EXPECT_GE(sent.openFor, reportWait / 2) << "refused before its report could have come";
    }
    EXPECT_FALSE(sent.read) << "the middleware read what the connection sent";
    EXPECT_FALSE(sent.open) << "still open after 10 s";
    EXPECT_LT(sent.openFor, reportWait + 4s) << "refused only at a later look";
}

TEST_P(Door, AnIdleConnectionHeldThroughTheCloseDoesNotHoldUpTheExit)
{
    Ice::ObjectPrx hello = client->proxy(server.proxy());
    hello->ice_ping();
    std::unique_ptr<Child> intruder = holding(*client, "hold", 1, 60);
    // Normally a few ms; Ice would wait 60 s for the close of a connection kept open.
    bounded("the router's teardown with a foreign connection held", [&] { client.reset(); }, 3s);
}

TEST_P(Door, ManyConnectionsHeldLeaveTheClientsOwnCallsAnswered)
{
    // The router raised the soft descriptor limit, for the adapter's side of
    // the intruder's 1000, and the intruder inherits it.
    Ice::ObjectPrx hello = client->proxy(server.proxy());
    hello->ice_ping();
    std::unique_ptr<Child> intruder = holding(*client, "hold", 1000, 3);
    ownCallsAnswered(hello, 200);
    const std::map<std::string, std::string> outcomes = outcomesOf(*intruder);
    EXPECT_EQ("0", outcomes.at("left open"));
    EXPECT_LE(1000, std::stol(outcomes.at("opened")));
    ownCallsAnswered(hello, 1);
}

TEST_P(Door, CompressedPaddingAndOversizedMessagesLeaveTheClientsOwnCallsAnswered)
{
    Ice::ObjectPrx hello = client->proxy(server.proxy());
    hello->ice_ping();
    std::unique_ptr<Child> intruder = holding(*client, "padding", 50, 3);
    ownCallsAnswered(hello, 200);
    EXPECT_EQ("0", outcomesOf(*intruder).at("left open"));
    ownCallsAnswered(hello, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, Door, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "TextTable" : "SocketDiagnostics";
                         });

// A socket the process had before its router, as one inherited from a
// launcher that keeps a copy: the launcher connects it later.
TEST(ForeignPeer, ASocketHeldBeforeTheRouterIsNeverAdmitted)
{
    const int inherited = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_LE(0, inherited);
    RecordingServer server;
    RoutedClient client;
    client.proxy(server.proxy())->ice_ping();
    server.clear();

    Child intruder({ROUTER_INTRUDER_PATH, "inherited", std::to_string(inherited), std::to_string(portOf(client)),
                    "hello"},
                   std::string(), std::map<std::string, std::string>(), std::string(), {inherited});
    close(inherited);
    EXPECT_EQ("refused closed", outcomesOf(intruder).at("inherited"));
    EXPECT_EQ(0u, server.count());
}

namespace
{

// The kernel as the rule sees it: our end of the connection established,
// the peer's end in the state a case gives, with the inode of a socket
// this process holds.
class StateTable : public SocketTable
{
public:
    StateTable(const TcpEnds& ours, int peerState, bool peerFound, unsigned long peerInode) :
        _ours(ours), _peerState(peerState), _peerFound(peerFound), _peerInode(peerInode)
    {
    }

    Result find(const TcpEnds& ends, TcpSocket& socket) override
    {
        if(ends.localPort == _ours.localPort && ends.remotePort == _ours.remotePort)
        {
            socket = {ends, TcpEstablished, 1, geteuid()};
            return Found;
        }
        if(!_peerFound)
        {
            return NotFound;
        }
        socket = {ends, _peerState, _peerInode, geteuid()};
        if(_peerState == TcpListen)
        {
            socket.ends.remoteAddress = 0; // what a listener on the peer's port is connected to
            socket.ends.remotePort = 0;
        }
        return Found;
    }

private:
    const TcpEnds _ours;
    const int _peerState;
    const bool _peerFound;
    const unsigned long _peerInode;
};

struct StateCase
{
    const char* name;
    int state;
    bool found;
    bool admitted;
};

const StateCase stateCases[] = {
    {"Established", TcpEstablished, true, true},
    {"SynSent", TcpSynSent, true, false},
    {"Listen", TcpListen, true, false},
    {"TimeWait", TcpTimeWait, true, false},
    {"NotFound", TcpEstablished, false, false},
};

class PeerState : public ::testing::TestWithParam<StateCase>
{
};

}

TEST_P(PeerState, OnlyAnEstablishedPeerSocketIsAdmitted)
{
    const int before = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const OwnSockets own;
    const int after = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const TcpEnds ends = {htonl(INADDR_LOOPBACK), 4000, htonl(INADDR_LOOPBACK), 50000};

    // Reported as the communicator opened it: the kernel's side decides.
    ReportedConnections reports;
    reports.opened(ends.reversed());

    StateTable held(ends, GetParam().state, GetParam().found, socketInode(after));
    EXPECT_EQ(GetParam().admitted, peerIsOwn(ends, own, reports, 0ms, held));
    // A socket held before is never one of ours, whatever its state.
    StateTable inherited(ends, GetParam().state, GetParam().found, socketInode(before));
    EXPECT_FALSE(peerIsOwn(ends, own, reports, 0ms, inherited));
    close(before);
    close(after);
}

INSTANTIATE_TEST_SUITE_P(States, PeerState, ::testing::ValuesIn(stateCases),
                         [](const ::testing::TestParamInfo<StateCase>& info) { return info.param.name; });

namespace
{

// What the communicator's observer was told of the peer's socket: the
// middleware's own reports, through the observer the router makes the
// communicator with.
enum Report
{
    Never,          // a socket of the process that the middleware did not open
    Outgoing,       // opened by the middleware, to the adapter's endpoint
    OtherEndpoint,  // opened by the middleware, to another endpoint
    Incoming,       // the same address pair, but accepted, not opened
    OutgoingClosed, // opened, and reported closed since
};

struct ReportCase
{
    const char* name;
    Report report;
    bool admitted;
};

const ReportCase reportCases[] = {
    {"Outgoing", Outgoing, true},
    {"NeverReported", Never, false},
    {"AnotherEndpoint", OtherEndpoint, false},
    {"Incoming", Incoming, false},
    {"ReportedAndClosed", OutgoingClosed, false},
};

void
tell(Ice::Instrumentation::CommunicatorObserver& observer, const TcpEnds& opened, bool incoming,
     Ice::Instrumentation::ConnectionState state)
{
    Ice::TCPConnectionInfoPtr info = new Ice::TCPConnectionInfo;
    info->incoming = incoming;
    char text[INET_ADDRSTRLEN];
    info->localAddress = inet_ntop(AF_INET, &opened.localAddress, text, sizeof(text));
    info->localPort = opened.localPort;
    info->remoteAddress = inet_ntop(AF_INET, &opened.remoteAddress, text, sizeof(text));
    info->remotePort = opened.remotePort;
    observer.getConnectionObserver(info, 0, state, 0);
}

// A peer socket of this process, made after the router's, whose connection
// is established, and the reports of the connections the middleware opened.
struct ReportedPeer
{
    ReportedPeer() :
        after(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
        established(ends, TcpEstablished, true, socketInode(after)),
        reports(std::make_shared<ReportedConnections>()),
        observer(new ReportingObserverI(reports, 0, nullptr))
    {
    }
    ~ReportedPeer() { close(after); }

    bool admitted(std::chrono::milliseconds wait) { return peerIsOwn(ends, own, *reports, wait, established); }

    const OwnSockets own;
    const int after;
    const TcpEnds ends = {htonl(INADDR_LOOPBACK), 4000, htonl(INADDR_LOOPBACK), 50000};
    StateTable established;
    const std::shared_ptr<ReportedConnections> reports;
    const Ice::Instrumentation::CommunicatorObserverPtr observer;
};

class PeerReport : public ::testing::TestWithParam<ReportCase>
{
};

}

TEST_P(PeerReport, OnlyAConnectionTheCommunicatorOpenedToTheAdapterIsAdmitted)
{
    ReportedPeer peer;
    const TcpEnds& ends = peer.ends;
    Ice::Instrumentation::CommunicatorObserver& observer = *peer.observer;
    TcpEnds elsewhere = ends.reversed();
    elsewhere.remotePort = 4001;
    switch(GetParam().report)
    {
    case Never:
        break;
    case Outgoing:
        tell(observer, ends.reversed(), false, Ice::Instrumentation::ConnectionStateActive);
        break;
    case OtherEndpoint:
        tell(observer, elsewhere, false, Ice::Instrumentation::ConnectionStateActive);
        break;
    case Incoming:
        tell(observer, ends.reversed(), true, Ice::Instrumentation::ConnectionStateActive);
        break;
    case OutgoingClosed:
        tell(observer, ends.reversed(), false, Ice::Instrumentation::ConnectionStateHolding);
        tell(observer, ends.reversed(), false, Ice::Instrumentation::ConnectionStateActive);
        tell(observer, ends.reversed(), false, Ice::Instrumentation::ConnectionStateClosed);
        break;
    }
    EXPECT_EQ(GetParam().admitted, peer.admitted(0ms));
}

INSTANTIATE_TEST_SUITE_P(Reports, PeerReport, ::testing::ValuesIn(reportCases),
                         [](const ::testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

// The accept may come before the report of the other end: the rule waits
// for it, and without it refuses once the wait is over.
TEST(PeerReport, AReportThatComesDuringTheWaitAdmitsAndNoneRefuses)
{
    ReportedPeer peer;
    EXPECT_FALSE(peer.admitted(50ms));

    std::thread reporter([&] {
        std::this_thread::sleep_for(20ms);
        tell(*peer.observer, peer.ends.reversed(), false, Ice::Instrumentation::ConnectionStateHolding);
    });
    EXPECT_TRUE(peer.admitted(answerTime));
    reporter.join();
}

// A process of the same user hands the client a socket of its own, as the
// session bus does with a descriptor in a message, and while the client
// holds it, connects it to the router and sends a request: never relayed.
TEST(ForeignPeer, ASocketHandedToTheProcessIsNeverAdmitted)
{
    RecordingServer server;
    RoutedClient client;
    client.proxy(server.proxy())->ice_ping();
    server.clear();

    int channel[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, channel));
    fcntl(channel[0], F_SETFD, FD_CLOEXEC);
    const int attempts = 5;
    Child intruder({ROUTER_INTRUDER_PATH, "smuggled", std::to_string(channel[1]), std::to_string(portOf(client)),
                    "hello", std::to_string(attempts)},
                   std::string(), std::map<std::string, std::string>(), std::string(), {channel[1]});
    close(channel[1]);

    // The client's own twoways meanwhile, as a window's clicks.
    Ice::ObjectPrx hello = client.proxy(server.proxy());
    int n = 0;
    const std::vector<double> calm = clicks([&] { hello->ice_ping(); }, [&] { return ++n > 50; });
    server.clear();
    std::atomic<bool> attacking(true);
    std::atomic<size_t> calls(0);
    std::vector<double> attacked;
    std::thread clicking([&] {
        attacked = clicks([&] { hello->ice_ping(), ++calls; }, [&] { return !attacking; });
    });

    std::vector<int> held; // as the client's toolkit holds what the bus delivered
    for(int i = 0; i < attempts; ++i)
    {
        pollfd p = {channel[0], POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 60000)) << intruder.output();
        const int fd = receiveDescriptor(channel[0]);
        ASSERT_GE(fd, 0) << "no descriptor in the message";
        held.push_back(fd);
        ASSERT_EQ(1, send(channel[0], "h", 1, MSG_NOSIGNAL));
    }

    const std::map<std::string, std::string> outcomes = outcomesOf(intruder);
    attacking = false;
    clicking.join();
    for(int i = 0; i < attempts; ++i)
    {
        const std::string name = "attempt " + std::to_string(i);
        ASSERT_TRUE(outcomes.count(name)) << intruder.output();
        EXPECT_EQ("refused closed", outcomes.at(name)) << name;
    }
    EXPECT_EQ(calls, server.count()) << "a request on a handed socket reached the server";
    expectWithinAFewTimes("own twoways while sockets handed to the client send at once", attacked, calm);
    for(int fd : held)
    {
        close(fd);
    }
    close(channel[0]);
}

// Another user connecting and resetting as fast as it can: the middleware
// lets go of each refused connection soon, so the client's memory stays
// where it was, and its own calls are answered throughout.
TEST(ForeignPeer, ConnectionChurnOfAnotherUserHoldsNoMemory)
{
    if(geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to be another user";
    }
    RecordingServer server;
    RoutedClient client;
    Ice::ObjectPrx hello = client.proxy(server.proxy());
    for(int i = 0; i < 100; ++i)
    {
        hello->ice_ping();
    }
    const long before = residentKb();

    Child churn({ROUTER_INTRUDER_PATH, "churn", std::to_string(portOf(client)), "8", "5"});
    long most = before;
    size_t calls = 0;
    std::string line;
    // Until the churn's end, which it reports.
    const auto bound = std::chrono::steady_clock::now() + 60s;
    while(!churn.readLine(line, 10ms))
    {
        ASSERT_LT(std::chrono::steady_clock::now(), bound) << "the churn did not end";
        hello->ice_ping();
        ++calls;
        most = std::max(most, residentKb());
    }
    EXPECT_EQ(0u, line.find("connections: ")) << line;
    EXPECT_TRUE(churn.wait(10s));
    EXPECT_TRUE(server.waitFor(100 + calls));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' own heap keeps freed memory back for a while.
    EXPECT_LT(most - before, 8 * 1024) << line << "; " << calls << " own calls";
#endif
}

namespace
{

// The CPU time this process has used.
std::chrono::milliseconds
processCpu()
{
    std::ifstream stat("/proc/self/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for(int i = 3; i <= 15 && fields >> field; ++i)
    {
        ticks += i >= 14 ? std::stol(field) : 0; // utime, stime
    }
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

}

// Another user's connections that each carry small compressed messages
// (each unpacks to 250 KB) and close at once: the door refuses each before
// the middleware reads a byte of it, so the client's own calls, and the
// first call over a new loopback connection, stay within a few times their
// unattacked latency, and the process is idle again soon after the flood.
TEST(ForeignPeer, CompressedPaddingOnConnectionsClosedAtOnceCostsTheClientNothing)
{
    if(geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to be another user";
    }
    RecordingServer server;
    RoutedClient client;
    Ice::ObjectPrx hello = client.proxy(server.proxy());
    int connections = 0;
    auto firstCallOfANewConnection = [&] {
        Ice::ObjectPrx fresh = hello->ice_connectionId("fresh-" + std::to_string(++connections));
        return timed([&] { fresh->ice_ping(); });
    };
    int n = 0;
    const std::vector<double> calm = clicks([&] { hello->ice_ping(); }, [&] { return ++n > 50; });
    std::vector<double> calmFirst;
    for(int i = 0; i < 5; ++i)
    {
        calmFirst.push_back(firstCallOfANewConnection());
    }

    Child flood({ROUTER_INTRUDER_PATH, "padding-churn", std::to_string(portOf(client)), "8", "5"});
    std::vector<double> attackedFirst;
    std::string line;
    const auto bound = std::chrono::steady_clock::now() + 60s;
    const std::vector<double> attacked = clicks(
        [&] {
            hello->ice_ping();
            if(++n % 20 == 0)
            {
                attackedFirst.push_back(firstCallOfANewConnection());
            }
        },
        [&] { return flood.readLine(line, 0ms) || std::chrono::steady_clock::now() > bound; });
    ASSERT_LT(std::chrono::steady_clock::now(), bound) << "the flood did not end";
    EXPECT_EQ(0u, line.find("connections: ")) << line;
    EXPECT_TRUE(flood.wait(10s));
    expectWithinAFewTimes("own twoways", attacked, calm);
    expectWithinAFewTimes("a new connection's first call", attackedFirst, calmFirst);

    // Idle within a second: a quarter second that costs less than a tenth of it.
    const auto idleBound = std::chrono::steady_clock::now() + 3s;
    for(;;)
    {
        const std::chrono::milliseconds before = processCpu();
        std::this_thread::sleep_for(250ms);
        if(processCpu() - before < 25ms)
        {
            break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), idleBound) << "still busy after the flood";
    }
}
