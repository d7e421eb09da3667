// The router's door when the process runs out of descriptors, and when the
// middleware's client thread is held up: its own connections still get in.

#include <Child.h>
#include <RecordingServer.h>
#include <Routed.h>

#include <admission/ReportedConnections.h>
#include <admission/SocketTable.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

int
portOf(const RoutedClient& client)
{
    return Ice::TCPEndpointInfoPtr::dynamicCast(client.clientProxy()->ice_getEndpoints().at(0)->getInfo())->port;
}

// The highest descriptor number the process uses now.
int
highestDescriptor()
{
    int highest = 2;
    if(DIR* fds = opendir("/proc/self/fd"))
    {
        while(const dirent* entry = readdir(fds))
        {
            highest = std::max(highest, std::atoi(entry->d_name));
        }
        closedir(fds);
    }
    return highest;
}

// The process's soft limit of descriptors, lowered while this lives.
class SoftLimit
{
public:
    explicit SoftLimit(rlim_t soft)
    {
        getrlimit(RLIMIT_NOFILE, &_saved);
        rlimit lowered = _saved;
        lowered.rlim_cur = std::min(soft, _saved.rlim_max);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~SoftLimit() { setrlimit(RLIMIT_NOFILE, &_saved); }

    static rlim_t now()
    {
        rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        return limit.rlim_cur;
    }

private:
    rlimit _saved;
};

// Every descriptor the process has left, taken until release().
class AllDescriptorsTaken
{
public:
    AllDescriptorsTaken() { takeFreed(); }

    // And those given back since.
    void takeFreed()
    {
        for(int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        {
            _fds.push_back(fd);
        }
    }
    ~AllDescriptorsTaken() { release(); }

    void release()
    {
        for(int fd : _fds)
        {
            close(fd);
        }
        _fds.clear();
    }

private:
    std::vector<int> _fds;
};

// Whether something listens at the port on 127.0.0.1, as the kernel says.
bool
listening(int port)
{
    IceForward::TcpEnds ends = {htonl(INADDR_LOOPBACK), port, 0, 0};
    IceForward::TcpSocket socket;
    return IceForward::kernelSockets().find(ends, socket) == IceForward::SocketTable::Found &&
           socket.state == IceForward::TcpListen;
}

// Waits until pred holds, for at most the bound; whether it did.
template<class Pred>
bool
waitUntil(Pred pred, std::chrono::seconds bound)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while(!pred())
    {
        if(std::chrono::steady_clock::now() > until)
        {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}

// A library program started with Debian's soft limit of descriptors gets
// its hard one, as the client does: another user's connections take one
// each until they are cut.
TEST(Exhaustion, TheRouterRaisesTheSoftLimitOfDescriptorsToTheHardOne)
{
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    if(limit.rlim_max <= 256)
    {
        GTEST_SKIP() << "the hard limit is " << limit.rlim_max;
    }
    {
        SoftLimit low(256);
        ASSERT_EQ(256u, SoftLimit::now());
        RoutedClient client;
        EXPECT_EQ(limit.rlim_max, SoftLimit::now());
    }
}

// Another process's connections while the process has no descriptor left:
// the middleware gives its listener up when it cannot accept, and makes
// another a second later. That one must be able to take the port (no copy
// of the old one may keep it), and the process's own new connections must
// get in once the flood has stopped.
TEST(Exhaustion, TheAdapterListensAgainOnceDescriptorsAreFreeAndOwnNewConnectionsAreServed)
{
    RecordingServer server;
    RoutedClient client;
    Ice::ObjectPrx hello = client.proxy(server.proxy());
    hello->ice_ping();
    const int port = portOf(client);

    Child flood({ROUTER_INTRUDER_PATH, "hold", std::to_string(port), "200", "3"});
    std::string line;
    ASSERT_TRUE(flood.readLine(line, 60s) && line == "held") << flood.output();
    {
        const SoftLimit low(highestDescriptor() + 64);
        AllDescriptorsTaken taken;
        // The flood's next connection is one the middleware cannot accept.
        // Where the door cuts each refused connection before the middleware
        // accepts the next (without the socket filter), its descriptor comes
        // back at once: it is taken too, as another part of the program would.
        EXPECT_TRUE(waitUntil([&] { taken.takeFreed(); return !listening(port); }, 30s))
            << "the adapter still listens with no descriptor left";
        std::map<std::string, std::string> outcomes;
        while(flood.readLine(line, 60s))
        {
            const size_t colon = line.find(": ");
            if(colon != std::string::npos)
            {
                outcomes[line.substr(0, colon)] = line.substr(colon + 2);
            }
        }
        EXPECT_TRUE(flood.wait(10s));
        EXPECT_EQ("0", outcomes["left open"]) << "foreign connections kept while no descriptor was left";
        taken.release();
        EXPECT_TRUE(waitUntil([&] { return listening(port); }, 30s)) << "the adapter did not listen again";
    }
    const size_t before = server.count();
    Ice::ObjectPrx fresh = hello->ice_connectionId("after-the-flood");
    EXPECT_NO_THROW(fresh->ice_ping());
    EXPECT_NO_THROW(hello->ice_ping());
    EXPECT_TRUE(server.waitFor(before + 2));
    EXPECT_NE(fresh->ice_getCachedConnection(), hello->ice_getCachedConnection());
}

namespace
{

// A reply callback that holds the thread it runs on for a while.
class HoldingCallback : public IceUtil::Shared
{
public:
    explicit HoldingCallback(std::chrono::milliseconds hold) : _hold(hold) {}

    void response()
    {
        entered.set_value();
        std::this_thread::sleep_for(_hold);
        left.set_value();
    }
    void exception(const Ice::Exception&) {}

    std::promise<void> entered;
    std::promise<void> left;

private:
    const std::chrono::milliseconds _hold;
};

}

// A reply callback that holds the middleware's client thread while another
// thread's call opens a new loopback connection: that connection is only
// reported once the client thread has read its validation, and is kept
// until then. No retry hides a cut.
TEST(SlowCallback, AnOwnConnectionOpenedWhileAReplyCallbackHoldsTheClientThreadIsServed)
{
    RecordingServer server;
    RoutedClient client(Ice::PropertyDict{{"Ice.RetryIntervals", "-1"}});
    Ice::ObjectPrx hello = client.proxy(server.proxy());
    hello->ice_ping();

    IceUtil::Handle<HoldingCallback> holding = new HoldingCallback(IceForward::reportWait + 500ms);
    hello->begin_ice_ping(
        Ice::newCallback_Object_ice_ping(holding, &HoldingCallback::response, &HoldingCallback::exception));
    ASSERT_EQ(std::future_status::ready, holding->entered.get_future().wait_for(answerTime)) << "no reply came";

    const size_t before = server.count();
    Ice::ObjectPrx fresh = hello->ice_connectionId("while-the-callback-holds-the-thread");
    EXPECT_NO_THROW(fresh->ice_ping());
    EXPECT_EQ(std::future_status::ready, holding->left.get_future().wait_for(answerTime));
    EXPECT_TRUE(server.waitFor(before + 1));
}
