// The router's door for a client run as its users run it, as an ordinary
// user: the kernel may refuse it the socket filter, and the door still keeps
// what a refused connection sends from the middleware, from the listener's
// first connection on. Each case that is about privileges becomes an
// ordinary user first when the suite runs as root.

#include <Child.h>
#include <Files.h>
#include <OrdinaryUser.h>
#include <RecordingServer.h>
#include <Routed.h>
#include <Unread.h>

#include <Attack.h>
#include <Net.h>
#include <admission/Admission.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{

int
portOf(const RoutedClient& client)
{
    return Ice::TCPEndpointInfoPtr::dynamicCast(client.clientProxy()->ice_getEndpoints().at(0)->getInfo())->port;
}

// Where the kernel refuses the filter, the smallest receive window bounds
// what a connection gets acknowledged (about 1 KB; a generous margin).
const long smallWindowBound = 4096;

// The user a case runs as: the suite's own, or an ordinary one.
struct UserCase
{
    const char* name;
    bool ordinary;
};

const UserCase users[] = {
    {"AsRun", false},
    {"OrdinaryUser", true},
};

std::string
nameOf(const ::testing::TestParamInfo<UserCase>& info)
{
    return info.param.name;
}

// A scratch directory of the user the case runs as, removed with what it holds.
class Scratch
{
public:
    Scratch()
    {
        char path[] = "/tmp/ordinary-door-XXXXXX";
        _path = mkdtemp(path) ? path : "";
    }
    ~Scratch()
    {
        if(!_path.empty() && std::system(("rm -rf '" + _path + "'").c_str()) != 0)
        {
            // Left in /tmp.
        }
    }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

std::string
contentsOf(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t
occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    {
        ++n;
    }
    return n;
}

// A large request over the program's own connection, with the router's gate lifted for it, is answered.
void
expectLargeRequestAnswered(const Ice::ObjectPrx& hello, RecordingServer& server)
{
    Ice::OutputStream params(hello->ice_getCommunicator());
    params.startEncapsulation();
    params.write(std::vector<Ice::Byte>(200 * 1024, 7)); // far more than the small window
    params.endEncapsulation();
    std::vector<Ice::Byte> in, out;
    params.finished(in);
    server.clear();
    bounded("a large request over the program's own connection",
            [&] { hello->ice_invoke("large", Ice::Normal, in, out); }, 10s);
    ASSERT_EQ(1u, server.requests().size());
    EXPECT_EQ(in.size(), server.requests().back().inParams.size());
}

}

// The intruder and the library it loads (relative to itself), copied to a
// scratch tree the ordinary user owns: the build itself may be in a
// directory only root can reach (a home directory).
class IntruderCopy
{
public:
    IntruderCopy()
    {
        for(const std::filesystem::path built : {ROUTER_INTRUDER_PATH, ICEFORWARD_LIBRARY_PATH})
        {
            const std::filesystem::path to = std::filesystem::path(_tree.path()) / built.lexically_relative(HELLO_BUILD_DIR);
            std::filesystem::create_directories(to.parent_path());
            std::filesystem::copy_file(built, to);
        }
        giveToOrdinaryUser(_tree.path());
    }

    std::string path() const
    {
        return (std::filesystem::path(_tree.path()) / std::filesystem::path(ROUTER_INTRUDER_PATH).lexically_relative(HELLO_BUILD_DIR)).string();
    }

private:
    ScratchDir _tree;
};

// A connection of this process whose report never comes, so that it stays
// up for the whole wait, sends a few compressed messages, which fit the
// small window: where the filter holds, nothing of it is acknowledged;
// where it does not, the middleware reads none of it all the same.
TEST(OrdinaryUserDoor, AFewMessagesOfAConnectionWaitingForItsReportStayUnread)
{
    ASSERT_EQ("", runAsOrdinaryUser());
    RecordingServer server;
    RoutedClient client;
    const Ice::ObjectPrx hello = client.proxy(server.proxy());
    hello->ice_ping();

    const SentBytes sent = sendUnreported(portOf(client), compressedPadding(3), 10s);
    if(tcpSocketFilterAllowed())
    {
        EXPECT_EQ(0, sent.acknowledged);
    }
    EXPECT_FALSE(sent.read) << "the middleware read what the connection sent";
    EXPECT_FALSE(sent.open) << "still open after 10 s";
    expectLargeRequestAnswered(hello, server);
}

// Another process's connection that sends far more than the small window
// (1,000 compressed messages, 65 KB) as fast as it goes: refused as it
// opens, with no more than about the small window acknowledged where the
// filter is refused, and nothing where it holds.
TEST(OrdinaryUserDoor, AnotherProcesssFloodGetsNoMoreThanTheSmallWindowAcknowledged)
{
    const IntruderCopy intruderCopy;
    ASSERT_EQ("", runAsOrdinaryUser());
    RecordingServer server;
    RoutedClient client;
    const Ice::ObjectPrx hello = client.proxy(server.proxy());
    hello->ice_ping();

    Child intruder({intruderCopy.path(), "acknowledged", std::to_string(portOf(client)), "1000"});
    const std::optional<std::string> acknowledged = intruder.lineStartingWith("acknowledged: ", 30s);
    ASSERT_TRUE(acknowledged) << intruder.output();
    EXPECT_TRUE(intruder.wait(10s));
    EXPECT_LE(std::stol(*acknowledged), tcpSocketFilterAllowed() ? 0 : smallWindowBound);
    expectLargeRequestAnswered(hello, server);
}

namespace
{

class GateWarning : public ::testing::TestWithParam<UserCase>
{
};

}

// The program hears once, through its logger, that the filter is not held,
// and what still bounds a refused connection; nothing where it is held.
TEST_P(GateWarning, IsLoggedOnceWhereTheFilterIsRefusedAndNeverWhereItHolds)
{
    if(GetParam().ordinary)
    {
        ASSERT_EQ("", runAsOrdinaryUser());
    }
    const bool held = tcpSocketFilterAllowed();
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string log = scratch.path() + "/client.log";
    {
        RecordingServer server;
        RoutedClient client({{"Ice.LogFile", log}});
        const Ice::ObjectPrx hello = client.proxy(server.proxy());
        hello->ice_ping();
        // Refused connections, and an own one, after the start-up.
        for(int i = 0; i < 3; ++i)
        {
            const int fd = connectLoopback(portOf(client));
            if(fd >= 0)
            {
                close(fd);
            }
        }
        hello->ice_connectionId("second")->ice_ping();
    }
    const std::string written = contentsOf(log);
    EXPECT_EQ(held ? 0u : 1u, occurrences(written, "socket filter")) << written;
    if(!held)
    {
        EXPECT_NE(std::string::npos, written.find("smallest receive window")) << written;
    }
}

INSTANTIATE_TEST_SUITE_P(Users, GateWarning, ::testing::ValuesIn(users), nameOf);

namespace
{

// The connections the adapter accepted, as its middleware reports them.
class AcceptCount : public InvocationLog
{
public:
    Ice::Instrumentation::ConnectionObserverPtr getConnectionObserver(
        const Ice::ConnectionInfoPtr& info, const Ice::EndpointPtr& endpoint,
        Ice::Instrumentation::ConnectionState state, const Ice::Instrumentation::ConnectionObserverPtr& old) override
    {
        Ice::TCPConnectionInfoPtr tcp = Ice::TCPConnectionInfoPtr::dynamicCast(info);
        if(tcp && tcp->incoming)
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _peers.insert(tcp->remotePort);
        }
        return InvocationLog::getConnectionObserver(info, endpoint, state, old);
    }

    size_t accepted() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _peers.size();
    }

private:
    mutable std::mutex _mutex;
    std::set<int> _peers;
};

// How a connection the test made ended: true once reset or closed by the other end.
bool
endedWithin(int fd, std::chrono::milliseconds bound)
{
    pollfd p = {fd, POLLIN, 0};
    if(poll(&p, 1, static_cast<int>(bound.count())) != 1)
    {
        return false;
    }
    char byte;
    const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// A servant that answers ice_ping, and nothing else.
class Pinged : public Ice::Object
{
};

class StartUp : public ::testing::TestWithParam<UserCase>
{
};

}

// The middleware listens when the adapter is made and accepts only once it
// is activated; a connection another process makes in between, as one that
// watches the kernel's listeners does, came through no gate. The router's
// own order: the adapter, then the door (which resets what is queued
// then), then the activation. Such a connection is reset before the
// adapter accepts it, so nothing it sent is read; the next own one is served.
TEST_P(StartUp, AConnectionMadeRightAfterListenIsResetBeforeTheAdapterAcceptsIt)
{
    if(GetParam().ordinary)
    {
        ASSERT_EQ("", runAsOrdinaryUser());
    }
    RecordingServer server;
    const IceUtil::Handle<AcceptCount> count = new AcceptCount;
    const AdmissionPtr admission = std::make_shared<Admission>(count, nullptr);
    Ice::InitializationData data = boundedInitData();
    data.observer = admission->observer();
    const Ice::CommunicatorPtr communicator = Ice::initialize(data);
    const Ice::ObjectAdapterPtr adapter = communicator->createObjectAdapterWithEndpoints("forward", "tcp -h 127.0.0.1");
    const int port = Ice::TCPEndpointInfoPtr::dynamicCast(adapter->getEndpoints().at(0)->getInfo())->port;

    const int early = connectLoopback(port);
    ASSERT_LE(0, early);
    const std::string padding = compressedPadding(3);
    ASSERT_EQ(static_cast<ssize_t>(padding.size()), send(early, padding.data(), padding.size(), MSG_NOSIGNAL));

    admission->guard(adapter, Ice::ACM());
    adapter->add(new Pinged, Ice::stringToIdentity("pinged"));
    adapter->activate();
    EXPECT_TRUE(endedWithin(early, 5000ms)) << "the early connection is still open";
    close(early);
    EXPECT_EQ(0u, count->accepted()) << "the adapter accepted the early connection";

    // The door still decides: the program's own connection is admitted.
    Ice::ObjectPrx own = communicator->stringToProxy("pinged:tcp -h 127.0.0.1 -p " + std::to_string(port))
                             ->ice_collocationOptimized(false);
    bounded("a call over the program's own connection", [&] { own->ice_ping(); }, 10s);
    EXPECT_EQ(1u, count->accepted());

    admission->stopListening();
    communicator->destroy();
    admission->stop();
}

INSTANTIATE_TEST_SUITE_P(Users, StartUp, ::testing::ValuesIn(users), nameOf);

namespace
{

// What the middleware read from each connection the adapter accepted: one
// observer per connection, which the middleware tells of every byte it
// takes out of the socket and of the connection's close.
class ReadBytes : public InvocationLog
{
public:
    class Connection : public Ice::Instrumentation::ConnectionObserver
    {
    public:
        explicit Connection(ReadBytes& all) : _all(all) {}

        void attach() override {}
        void detach() override {}
        void failed(const std::string&) override {}
        void sentBytes(Ice::Int) override {}
        void receivedBytes(Ice::Int n) override { _all.received(n); }

    private:
        ReadBytes& _all;
    };

    Ice::Instrumentation::ConnectionObserverPtr getConnectionObserver(
        const Ice::ConnectionInfoPtr& info, const Ice::EndpointPtr& endpoint,
        Ice::Instrumentation::ConnectionState state, const Ice::Instrumentation::ConnectionObserverPtr& old) override
    {
        if(!info || !info->incoming)
        {
            return InvocationLog::getConnectionObserver(info, endpoint, state, old);
        }
        std::lock_guard<std::mutex> lock(_mutex);
        Ice::Instrumentation::ConnectionObserverPtr observer = old ? old : new Connection(*this);
        if(!old)
        {
            ++_accepted;
        }
        if(state == Ice::Instrumentation::ConnectionStateClosed)
        {
            ++_closed;
        }
        _changed.notify_all();
        return observer;
    }

    // Waits until at least n were accepted and every one accepted is closed.
    bool waitAllClosed(size_t n, std::chrono::seconds bound)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, bound, [&] { return _accepted >= n && _closed == _accepted; });
    }

    long received() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _received;
    }

private:
    void received(Ice::Int n)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _received += n;
    }

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    size_t _accepted = 0;
    size_t _closed = 0;
    long _received = 0;
};

// Whether the other end closed or reset the connection within the bound,
// what it sent before (the validation) read and dropped.
bool
closedWithin(int fd, std::chrono::milliseconds bound)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    for(;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p = {fd, POLLIN, 0};
        if(left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1)
        {
            return false;
        }
        char buffer[256];
        const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if(n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
        {
            return true;
        }
    }
}

// How the refused connection leaves: at once after its messages, as a
// churner does (its peer is gone by the time the middleware has validated
// it, often reset by that validation), or only when the door cuts it.
struct Leaving
{
    const char* name;
    bool atOnce;
};

const Leaving leavings[] = {
    {"ClosedAtOnce", true},
    {"LeftOpen", false},
};

struct ReadCase
{
    UserCase user;
    Leaving leaving;
};

std::vector<ReadCase>
readCases()
{
    std::vector<ReadCase> cases;
    for(const UserCase& user : users)
    {
        for(const Leaving& leaving : leavings)
        {
            cases.push_back({user, leaving});
        }
    }
    return cases;
}

class RefusedUnread : public ::testing::TestWithParam<ReadCase>
{
};

}

// Connections no communicator of this process opened, each sending small
// compressed messages (each unpacks to 250 KB) as soon as it is up: the
// middleware never takes a byte of them out of their sockets, so never
// unpacks one, whether the kernel keeps their bytes back (the socket filter)
// or lets the small window take them in (an ordinary user here).
TEST_P(RefusedUnread, NoByteOfARefusedConnectionIsReadByTheMiddleware)
{
    if(GetParam().user.ordinary)
    {
        ASSERT_EQ("", runAsOrdinaryUser());
    }
    const IceUtil::Handle<ReadBytes> bytes = new ReadBytes;
    const AdmissionPtr admission = std::make_shared<Admission>(bytes, nullptr);
    Ice::InitializationData data = boundedInitData();
    data.observer = admission->observer();
    const Ice::CommunicatorPtr communicator = Ice::initialize(data);
    const Ice::ObjectAdapterPtr adapter = communicator->createObjectAdapterWithEndpoints("forward", "tcp -h 127.0.0.1");
    const int port = Ice::TCPEndpointInfoPtr::dynamicCast(adapter->getEndpoints().at(0)->getInfo())->port;
    admission->guard(adapter, Ice::ACM());
    adapter->add(new Pinged, Ice::stringToIdentity("pinged"));
    adapter->activate();

    const int connections = 50;
    const std::string padding = compressedPadding(28); // more than the small window
    std::vector<int> open;
    int sent = 0; // the door may have cut one before it sent anything
    for(int i = 0; i < connections; ++i)
    {
        const int fd = connectLoopback(port);
        ASSERT_LE(0, fd);
        sent += send(fd, padding.data(), padding.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0 ? 1 : 0;
        if(GetParam().leaving.atOnce)
        {
            close(fd);
        }
        else
        {
            open.push_back(fd);
        }
    }
    for(int fd : open)
    {
        EXPECT_TRUE(closedWithin(fd, 10000ms)) << "a refused connection is still open";
        close(fd);
    }
    ASSERT_LT(0, sent) << "no refused connection got to send anything";
    ASSERT_TRUE(bytes->waitAllClosed(connections, 30s)) << "the middleware has not closed every refused connection";
    EXPECT_EQ(0, bytes->received()) << "the middleware read what refused connections sent";

    // The door still decides: the program's own connection is admitted and read.
    Ice::ObjectPrx own = communicator->stringToProxy("pinged:tcp -h 127.0.0.1 -p " + std::to_string(port))
                             ->ice_collocationOptimized(false);
    bounded("a call over the program's own connection", [&] { own->ice_ping(); }, 10s);
    EXPECT_LT(0, bytes->received());

    admission->stopListening();
    communicator->destroy();
    admission->stop();
}

INSTANTIATE_TEST_SUITE_P(Users, RefusedUnread, ::testing::ValuesIn(readCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             return std::string(info.param.user.name) + "_" + info.param.leaving.name;
                         });
