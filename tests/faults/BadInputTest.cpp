// Hostile input: a second local connection to the adapter "forward", and
// configurations that no one should write.

#include <ClientRun.h>
#include <Faults.h>
#include <Invocations.h>
#include <Net.h>
#include <RecordingServer.h>

#include <Ice/Ice.h>

#include <QDialog>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <IceForward/Forwarding.h>

using namespace std::chrono_literals;

namespace
{

// std::mt19937 yields the same sequence for the same seed, so an input that makes a test fail can
// be reproduced exactly. Each byte is the low eight bits of one generator output; an n of 0 gives
// an empty string.
std::string
randomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for(char& c : s)
    {
        c = static_cast<char>(gen() & 0xff);
    }
    return s;
}

// Writes the bytes on a fresh TCP connection to the port, then closes it.
void
sendRaw(int port, const std::string& bytes)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopbackAddress(port);
    if(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
    {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would by default end the test process.
        if(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)
        {
            // The client may close on the first bad byte: that is an answer too.
        }
        usleep(50 * 1000);
    }
    close(fd);
}

// Builds a bare message header: ten bytes with the type at index 8, then four of size, 14 in all.
// The size counts the header too, so header(4, 14) is a whole message, while header(0, 1000)
// followed by 100 bytes delivers 114 of the 1000 it claims.
std::string
header(unsigned char type, int32_t size)
{
    std::string h = {'I', 'c', 'e', 'P', 1, 0, 1, 0, static_cast<char>(type), 0};
    h.append(reinterpret_cast<const char*>(&size), 4); // little-endian host
    return h;
}

}

// The attacks run from the dialog callback, while the client is up. What an attack itself returns
// is not checked; what counts is that the next Hello still arrives, that the recorded requests are
// for hello, and that the client ends with status 0 and no box.
TEST(BadInput, IntruderOnForwardAdapterLeavesClientWorking)
{
    RecordingServer server;
    Ice::CommunicatorPtr intruder = boundedCommunicator();
    BlackHole hole;
    bool firstArrived = false;

    ClientRun run = runClientWith(ClientSetup(shippedConfig(server.proxy(), traceToLog), [&](QDialog* dlg) {
        click(dlg, "Hello");
        firstArrived = server.waitFor(1, 20s);
        const std::string routerId = routerIdentity();
        ASSERT_FALSE(routerId.empty());
        const int port = forwardPort({server.port(), hole.port()});
        const std::string forward = ":tcp -h 127.0.0.1 -p " + std::to_string(port);
        Ice::ObjectPrx router = intruder->stringToProxy(routerId + forward);
        Ice::RouterPrx typedRouter = Ice::RouterPrx::uncheckedCast(router);
        std::vector<Ice::Byte> out;
        const std::vector<Ice::Byte> junk = {0xff, 0xff, 0xff, 0xff, 0x7f, 0x01, 0x02};
        Ice::Context oneway;
        // The context entry travels with the call. Since that case also uses a oneway proxy, no
        // reply comes back to the intruder, and only the Hello after it can reveal damage.
        oneway[IceForward::forwardContextKey] = IceForward::forwardOnewayValue;

        // The lambdas hold the locals above by reference and are called in the loop below, while
        // those still exist. One addProxies call offers the identity hello at the black hole's
        // port: had it redirected the window's calls, the next Hello would miss the recording
        // server. The sendRaw entries report nothing back, so they are judged by the click alone.
        const std::vector<std::pair<const char*, std::function<void()>>> attacks = {
            {"unknown identity", [&] { intruder->stringToProxy("nobody" + forward)->ice_ping(); }},
            {"unknown identity, oneway forwarding",
             [&] { intruder->stringToProxy("nobody" + forward)->ice_oneway()->ice_ping(oneway); }},
            {"unknown identity with a facet",
             [&] { intruder->stringToProxy("nobody -f x" + forward)->ice_invoke("sayHello", Ice::Normal, junk, out); }},
            {"router: unknown operation", [&] { router->ice_invoke("frobnicate", Ice::Normal, junk, out); }},
            {"router: addProxies with garbage", [&] { router->ice_invoke("addProxies", Ice::Idempotent, junk, out); }},
            {"router: getClientProxy with garbage",
             [&] { router->ice_invoke("getClientProxy", Ice::Idempotent, junk, out); }},
            {"router: addProxies with a null proxy", [&] { typedRouter->addProxies({Ice::ObjectPrx()}); }},
            {"router: addProxies taking over hello",
             [&] { typedRouter->addProxies({intruder->stringToProxy("hello:tcp -h 127.0.0.1 -p " +
                                                                    std::to_string(hole.port()))}); }},
            {"router: getServerProxy", [&] { typedRouter->getServerProxy(); }},
            {"raw garbage", [&] { sendRaw(port, randomBytes(4096, 1)); }},
            {"bad magic", [&] { sendRaw(port, "GETS / HTTP/1.0\r\n\r\n"); }},
            {"header claiming 2 GB", [&] { sendRaw(port, header(0, 0x7fffffff)); }},
            {"header with negative size", [&] { sendRaw(port, header(0, -1)); }},
            {"request truncated mid-body", [&] { sendRaw(port, header(0, 1000) + randomBytes(100, 2)); }},
            {"close-connection from the client side", [&] { sendRaw(port, header(4, 14)); }},
        };
        for(const auto& attack : attacks)
        {
            SCOPED_TRACE(attack.first);
            try
            {
                attack.second();
            }
            catch(const Ice::Exception&)
            {
                // An answer, which is what a bad request deserves; a call
                // left unanswered fails the test through its time-out.
            }
            // The window's own calls still go through.
            server.clear();
            // The record is cleared before the click so that this Hello, not one of an earlier
            // round, has to satisfy waitFor(1).
            click(dlg, "Hello");
            EXPECT_TRUE(server.waitFor(1, 20s));
        }
    }), faultWatchdog);
    // Comes after the run because the callback still uses the intruder, and is needed because Ice
    // requires destroy() on a communicator before its last reference goes.
    intruder->destroy();
    EXPECT_TRUE(firstArrived);
    for(const Request& r : server.requests())
    {
        EXPECT_EQ("hello", r.id.name);
    }
    EXPECT_TRUE(run.boxes.empty()) << run.boxes[0].title.toStdString() << ": " << run.boxes[0].text.toStdString();
    EXPECT_EQ(0, run.status);
}

namespace
{

enum Outcome
{
    Works,           // the dialog comes up and a Hello reaches the server
    FailsFirstCall,  // the dialog comes up and the first call ends in the "Error" box
    RefusedAtStartup // a box with the title, exit status 1, no dialog
};

// The text comes from a function so that it, up to megabytes long, is built only when its case
// runs. The proxy has to be a placeholder because the recording server, and with it the address,
// exists only inside the test.
struct BadConfig
{
    const char* name;
    // "<proxy>" is replaced by the recording server's proxy.
    std::function<std::string()> config;
    Outcome outcome;
    const char* title; // of the box, where there is one
};

// Replaces each "<proxy>", seven characters long, and returns a text without one unchanged. The
// search starts again from the beginning after a replacement, so the proxy must not itself contain
// "<proxy>", or the loop would not end.
std::string
withProxy(const std::string& config, const std::string& proxy)
{
    std::string s = config;
    for(std::string::size_type p; (p = s.find("<proxy>")) != std::string::npos;)
    {
        s.replace(p, 7, proxy);
    }
    return s;
}

// A label longer than DNS allows: the lookup fails on this machine, no query leaves it.
const std::string unresolvable = std::string(70, 'x') + ".invalid";

const BadConfig badConfigs[] = {
    {"Empty", [] { return std::string(); }, RefusedAtStartup, "invalid configuration"},
    {"Binary", [] { return randomBytes(64 * 1024, 3); }, RefusedAtStartup, "invalid configuration"},
    {"BinaryWithProxy", [] { return randomBytes(64 * 1024, 4) + "\nHello.Proxy=<proxy>\n"; }, Works, ""},
    {"Huge", [] { return std::string(8 * 1024 * 1024, '#') + "\nHello.Proxy=<proxy>\n"; }, Works, ""},
    {"HugeSingleLine", [] { return "Hello.Proxy=<proxy>\nX=" + std::string(4 * 1024 * 1024, 'y'); }, Works, ""},
    {"MalformedLines",
     [] { return std::string("=nokey\nno equals sign\n\\\n  =  \nHello.Proxy\n\\=\\\\x=\\\n#\n\n\tA=\\\\\\\n"); },
     RefusedAtStartup, "invalid configuration"},
    {"MalformedLinesWithProxy", [] { return std::string("=x\nnothing\n\\\\\nHello.Proxy=<proxy>\n  broken =\n"); },
     Works, ""},
    {"NulInsideValue", [] { return std::string("Hello.Proxy=hel\0lo:tcp -h 127.0.0.1\n", 34); },
     RefusedAtStartup, "invalid proxy"},
    {"BadIcePlugin", [] { return std::string("Hello.Proxy=<proxy>\nIce.Plugin.Bad=NoSuchLibrary:create\n"); },
     RefusedAtStartup, "Error"},
    {"ProxyBlank", [] { return std::string("Hello.Proxy=   \n"); }, RefusedAtStartup, "invalid configuration"},
    {"ProxyGarbage", [] { return std::string("Hello.Proxy=@:@:\"\n"); }, RefusedAtStartup, "invalid proxy"},
    {"ProxyUnknownTransport", [] { return std::string("Hello.Proxy=hello:carrierpigeon -h 127.0.0.1 -p 1\n"); },
     RefusedAtStartup, "invalid proxy"},
    {"ProxyPortOutOfRange", [] { return std::string("Hello.Proxy=hello:tcp -h 127.0.0.1 -p 99999\n"); },
     RefusedAtStartup, "invalid proxy"},
    {"ProxyVeryLongIdentity", [] { return "Hello.Proxy=" + std::string(200 * 1024, 'h') + "\n"; },
     FailsFirstCall, "Error"},
    {"ProxyVeryManyEndpoints",
     [] {
         static const RefusedPort refused;
         std::string p = "Hello.Proxy=hello";
         for(int i = 0; i < 2000; ++i)
         {
             p += ":tcp -h 127.0.0.1 -p " + std::to_string(refused.port());
         }
         return p + "\n";
     },
     FailsFirstCall, "Error"},
    {"ProxyHostDoesNotResolve", [] { return "Hello.Proxy=hello:tcp -h " + unresolvable + " -p 1\n"; },
     FailsFirstCall, "Error"},
    {"ProxyWithoutEndpoints", [] { return std::string("Hello.Proxy=hello\n"); }, FailsFirstCall, "Error"},
};

class BadConfigs : public ::testing::TestWithParam<BadConfig>
{
};

}

TEST_P(BadConfigs, RefusedOrFailsWithBoxNeverCrashesOrHangs)
{
    const BadConfig& c = GetParam();
    RecordingServer server;
    bool arrived = false;
    ClientRun run = runClientWith(ClientSetup(withProxy(c.config(), server.proxy()), [&](QDialog* dlg) {
        click(dlg, "Hello");
        if(c.outcome == Works)
        {
            arrived = server.waitFor(1, 20s);
            return;
        }
        // The failure of the first call is shown at a later click, so clicking goes on until the
        // dialog is gone, for at most 300 rounds of 200 ms, about a minute.
        for(int i = 0; i < 300 && findHelloDialog(); ++i)
        {
            pump(200ms);
            click(dlg, "Hello");
        }
    }), faultWatchdog);

    // A call that fails is not a failed start: proxy_without_endpoints expects the dialog, status
    // 0 and one box, whereas proxy_garbage expects no dialog, status 1 and one box.
    const bool refused = c.outcome == RefusedAtStartup;
    EXPECT_EQ(!refused, run.dialogShown);
    EXPECT_EQ(refused ? 1 : 0, run.status);
    if(c.outcome == Works)
    {
        EXPECT_TRUE(arrived);
        EXPECT_TRUE(run.boxes.empty()) << run.boxes[0].text.toStdString();
        return;
    }
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ(c.title, run.boxes[0].title.toStdString()) << run.boxes[0].text.toStdString();
}

// The names become part of the test names, so a new case needs a unique one made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BadConfigs, ::testing::ValuesIn(badConfigs),
                         [](const ::testing::TestParamInfo<BadConfig>& info) { return info.param.name; });

// Whatever the configuration says about hosts and endpoints, the adapter
// "forward" is bound to the loopback address only, and the router names that
// address to the middleware for the requests it routes.
class ForwardBinding : public ::testing::TestWithParam<const char*>
{
};

TEST_P(ForwardBinding, ListensOnLoopbackOnlyAndHelloStillArrives)
{
    RecordingServer server;
    std::vector<Listener> listeners;
    bool arrived = false;
    ClientRun run = runClientWith(ClientSetup(shippedConfig(server.proxy(), GetParam()), [&](QDialog* dlg) {
        // Taken inside the callback, since the adapter's socket has to be seen while the client
        // holds it open.
        listeners = ownListeners();
        click(dlg, "Hello");
        arrived = server.waitFor(1, 20s);
    }), faultWatchdog);
    EXPECT_TRUE(arrived);
    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(run.boxes.empty()) << run.boxes[0].text.toStdString();
    bool sawForward = false;
    for(const Listener& l : listeners)
    {
        if(l.port != server.port())
        {
            // Nothing else listens in this test: this is the adapter "forward".
            sawForward = true;
            EXPECT_EQ("127.0.0.1", l.address) << "port " << l.port;
        }
    }
    // With no listener found, the loop above would check nothing and pass.
    EXPECT_TRUE(sawForward);
}

// The cases try to widen the binding through the default host, the adapter's own endpoints and
// IPv6. Those with a published endpoint name port 1, where the adapter is not expected to listen,
// so a Hello routed to that address would not arrive.
INSTANTIATE_TEST_SUITE_P(Configs, ForwardBinding,
                         ::testing::Values("Ice.Default.Host=0.0.0.0\n",
                                           "Ice.Default.Host=0.0.0.0\nforward.Endpoints=tcp -h 0.0.0.0 -p 0\n",
                                           "Ice.IPv6=1\nIce.Default.Host=::\nforward.Endpoints=tcp -h ::\n",
                                           "forward.PublishedEndpoints=tcp -h 0.0.0.0 -p 1\n"
                                           "forward.Endpoints=tcp -h * -p 0\n",
                                           "forward.PublishedEndpoints=tcp -h 127.0.0.1 -p 1\n",
                                           "forward.AdapterId=forward\n"));
