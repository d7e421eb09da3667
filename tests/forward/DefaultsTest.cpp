// What the router sets unless the configuration does: a value it relies on
// that is no number gives way to the default, with one warning; and the
// connection management of the connections it admits.

#include <OrdinaryUser.h>
#include <RecordingServer.h>
#include <Routed.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include <unistd.h>

using namespace std::chrono_literals;

namespace
{

// What f writes to stderr, from the descriptor on.
std::string
stderrOf(const std::function<void()>& f)
{
    std::fflush(stderr);
    FILE* file = std::tmpfile();
    const int saved = dup(2);
    dup2(fileno(file), 2);
    try
    {
        f();
    }
    catch(...)
    {
        dup2(saved, 2);
        close(saved);
        std::fclose(file);
        throw;
    }
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    std::rewind(file);
    char buffer[1024];
    for(size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
    {
        text.append(buffer, n);
    }
    std::fclose(file);
    return text;
}

struct ValueCase
{
    const char* name;
    const char* key;
    const char* value;
    const char* after; // what the communicator's properties say then
    bool warned;
};

const ValueCase valueCases[] = {
    {"MessageSizeNotANumber", "forward.MessageSizeMax", "abc", "256", true},
    {"MessageSizeSet", "forward.MessageSizeMax", "1024", "1024", false},
    {"ThreadPoolTrailingText", "forward.ThreadPool.Size", "1x", "1", true},
    {"AcmTimeoutNotANumber", "forward.ACM.Timeout", "soon", "60", true},
    {"WarnDispatchWord", "Ice.Warn.Dispatch", "yes", "0", true},
    {"CloseTimeoutNotANumber", "Ice.Override.CloseTimeout", "1s", "", true},
    {"DefaultTimeoutSet", "Ice.Default.Timeout", "5000", "5000", false},
    {"RetryIntervalNotANumber", "Ice.RetryIntervals", "0 later", "", true},
    {"RetryIntervalsSet", "Ice.RetryIntervals", "0 100 -1", "0 100 -1", false},
};

class Value : public ::testing::TestWithParam<ValueCase>
{
};

size_t
lines(const std::string& text)
{
    size_t n = 0;
    for(char c : text)
    {
        n += c == '\n';
    }
    return n;
}

}

TEST_P(Value, ANumberTheRouterReliesOnThatIsNoNumberGivesWayToTheDefault)
{
    const ValueCase& k = GetParam();
    Ice::PropertyDict properties;
    properties[k.key] = k.value;
    std::unique_ptr<RoutedClient> client;
    const std::string warnings =
        withoutWeakGateWarning(stderrOf([&] { client.reset(new RoutedClient(properties)); }));

    EXPECT_EQ(k.after, client->communicator->getProperties()->getProperty(k.key));
    if(k.warned)
    {
        EXPECT_EQ(1u, lines(warnings)) << warnings;
        EXPECT_NE(std::string::npos, warnings.find(std::string(k.key) + "=" + k.value)) << warnings;
    }
    else
    {
        EXPECT_EQ("", warnings);
    }
    // And the router works with it.
    RecordingServer server;
    client->proxy(server.proxy())->ice_ping();
}

INSTANTIATE_TEST_SUITE_P(Values, Value, ::testing::ValuesIn(valueCases),
                         [](const ::testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

// The adapter monitors none of the connections it accepts, so that a
// refused one is let go of at once; the program's own gets the adapter's
// connection management all the same: heartbeats while a call is forwarded,
// and no close for being idle.
TEST(OwnConnection, ALongCallGetsHeartbeatsAndAnIdleConnectionStaysOpen)
{
    // The worker's connection to the server is watched as closely, and
    // gets the server's heartbeats.
    RecordingServer server(Ice::PropertyDict{{"Ice.ACM.Server.Timeout", "1"}});
    RoutedClient client(Ice::PropertyDict{{"forward.ACM.Timeout", "1"}, {"Ice.ACM.Client.Timeout", "2"}});
    Ice::ObjectPrx hello = client.proxy(server.proxy());
    hello->ice_ping();
    const Ice::ConnectionPtr loopback = hello->ice_getCachedConnection();
    ASSERT_TRUE(loopback);

    // The caller's middleware closes a connection that says nothing for two
    // seconds while it waits for a reply; the adapter's heartbeats come at
    // least every half second.
    server.setDelay(4s);
    hello->ice_ping();
    EXPECT_EQ(loopback, hello->ice_getCachedConnection());

    // Idle for longer than the adapter's time-out: the client's own
    // connection management closes it only after its own, for idle too.
    RoutedClient quiet(Ice::PropertyDict{{"forward.ACM.Timeout", "1"}});
    Ice::ObjectPrx idle = quiet.proxy(server.proxy());
    server.setDelay(0ms);
    idle->ice_ping();
    const Ice::ConnectionPtr kept = idle->ice_getCachedConnection();
    std::this_thread::sleep_for(2500ms);
    idle->ice_ping();
    EXPECT_EQ(kept, idle->ice_getCachedConnection());
}
