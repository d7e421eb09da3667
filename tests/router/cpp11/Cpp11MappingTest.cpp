// The router built for Ice's C++11 mapping (libIceForward++11), through its
// public interface: the paths its mapping's own code takes (the dispatch and
// the forwarding with the asynchronous dynamic invocation, the oneway send,
// the relayed failure, the thread hook, the close callbacks, the Glacier2
// session and its end). What both builds share is tested with the C++98 one.

#include <Child.h>
#include <Net.h>
#include <Stock.h>

#include <IceForward/Forwarding.h>
#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
using namespace IceForward;

namespace
{

// A wait that a hang must not outlast; the state waited for comes far sooner.
const auto answerTime = 30s;

Ice::InitializationData
initData(const Ice::PropertyDict& properties = Ice::PropertyDict())
{
    Ice::InitializationData data;
    data.properties = Ice::createProperties();
    data.properties->setProperty("Ice.Default.InvocationTimeout", "30000");
    for(const auto& p : properties)
    {
        data.properties->setProperty(p.first, p.second);
    }
    return data;
}

// What a request looked like when it reached its server.
struct Seen
{
    std::string operation;
    bool oneway;
    Ice::Context ctx;
    std::vector<Ice::Byte> inParams;
};

class Recorder
{
public:
    void add(Seen seen)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _seen.push_back(std::move(seen));
        _changed.notify_all();
    }

    // The requests once there are n of them.
    std::vector<Seen> waitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait_for(lock, answerTime, [&] { return _seen.size() >= n; });
        return _seen;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Seen> _seen;
};

// Answers every request with its own parameters.
class EchoI : public Ice::Blobject
{
public:
    explicit EchoI(Recorder& recorder) : _recorder(recorder) {}

    bool ice_invoke(std::vector<Ice::Byte> inParams, std::vector<Ice::Byte>& outParams,
                    const Ice::Current& current) override
    {
        _recorder.add({current.operation, current.requestId == 0, current.ctx, inParams});
        outParams = std::move(inParams);
        return true;
    }

private:
    Recorder& _recorder;
};

class StoreI : public Stock::Store
{
public:
    int reserve(std::string item, int count, Ice::optional<std::string> note, Stock::Lines& held,
                Ice::optional<std::string>& receipt, const Ice::Current&) override
    {
        held = {{item, count}};
        receipt = note ? "noted: " + *note : std::string("none");
        return count * 2;
    }

    void take(std::string item, int count, const Ice::Current&) override
    {
        throw Stock::OutOfStock("not enough " + item, count);
    }

    Stock::Lines stocked(const Ice::Current&) override { return {}; }
    void restock(std::string, int, const Ice::Current&) override {}
};

// A server on 127.0.0.1 of its own communicator, which no router touches:
// "echo" and "store".
class Server
{
public:
    Server() : _communicator(Ice::initialize(initData()))
    {
        _adapter = _communicator->createObjectAdapterWithEndpoints("server", "tcp -h 127.0.0.1");
        _adapter->add(std::make_shared<EchoI>(recorder), Ice::stringToIdentity("echo"));
        _adapter->add(std::make_shared<StoreI>(), Ice::stringToIdentity("store"));
        _adapter->activate();
        port = std::dynamic_pointer_cast<Ice::TCPEndpointInfo>(_adapter->getEndpoints().front()->getInfo())->port;
    }

    ~Server() { _communicator->destroy(); }

    std::string at(const std::string& identity) const
    {
        return identity + ":tcp -h 127.0.0.1 -p " + std::to_string(port);
    }

    Recorder recorder;
    int port;

private:
    Ice::CommunicatorPtr _communicator;
    Ice::ObjectAdapterPtr _adapter;
};

std::vector<Ice::Byte>
encapsulated(const Ice::CommunicatorPtr& communicator, const std::string& text)
{
    Ice::OutputStream out(communicator);
    out.startEncapsulation();
    out.write(text);
    out.endEncapsulation();
    std::vector<Ice::Byte> bytes;
    out.finished(bytes);
    return bytes;
}

std::string
textOf(const std::exception_ptr& failure)
{
    try
    {
        std::rethrow_exception(failure);
    }
    catch(const Ice::Exception& ex)
    {
        std::ostringstream os;
        os << ex;
        return ex.ice_id() + ": " + os.str();
    }
    catch(const std::exception& ex)
    {
        return ex.what();
    }
}

template<class F>
std::string
failureOf(F&& call)
{
    try
    {
        call();
    }
    catch(...)
    {
        return textOf(std::current_exception());
    }
    return "no failure";
}

}

TEST(Cpp11Mapping, TwowaysComeBackByteForByteWithTheirResultsAndUserExceptions)
{
    Server server;
    InProcessRouter router(initData());
    const Ice::CommunicatorPtr communicator = router.communicator();
    ASSERT_TRUE(communicator->getDefaultRouter());

    auto echo = communicator->stringToProxy(server.at("echo"));
    const std::vector<Ice::Byte> in = encapsulated(communicator, "bytes as they are");
    auto reply = echo->ice_invokeAsync("anything", Ice::OperationMode::Idempotent, in, {{"k", "v"}});
    ASSERT_EQ(reply.wait_for(answerTime), std::future_status::ready);
    Ice::Object::Ice_invokeResult result = reply.get();
    EXPECT_TRUE(result.returnValue);
    EXPECT_EQ(result.outParams, in);
    const std::vector<Seen> seen = server.recorder.waitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].operation, "anything");
    EXPECT_FALSE(seen[0].oneway);
    EXPECT_EQ(seen[0].ctx, (Ice::Context{{"k", "v"}}));
    EXPECT_EQ(seen[0].inParams, in);

    auto store = Ice::uncheckedCast<Stock::StorePrx>(communicator->stringToProxy(server.at("store")));
    std::promise<std::tuple<int, Stock::Lines, Ice::optional<std::string>>> reserved;
    store->reserveAsync(
        "bolts", 21, std::string("urgent"),
        [&reserved](int r, Stock::Lines held, Ice::optional<std::string> receipt) {
            reserved.set_value(std::make_tuple(r, held, receipt));
        },
        [&reserved](std::exception_ptr failure) { reserved.set_exception(failure); });
    auto answer = reserved.get_future();
    ASSERT_EQ(answer.wait_for(answerTime), std::future_status::ready);
    auto values = answer.get();
    EXPECT_EQ(std::get<0>(values), 42);
    ASSERT_EQ(std::get<1>(values).size(), 1u);
    EXPECT_EQ(std::get<1>(values)[0].item, "bolts");
    EXPECT_EQ(std::get<2>(values), std::string("noted: urgent"));

    try
    {
        store->take("nuts", 7);
        FAIL() << "no exception";
    }
    catch(const Stock::OutOfStock& ex)
    {
        EXPECT_EQ(ex.reason, "not enough nuts");
        EXPECT_EQ(ex.missing, 7);
    }
    router.teardown();
}

TEST(Cpp11Mapping, OnewayForwardedIsSentOnOnewayAndAPlainOnewayTwoway)
{
    Server server;
    InProcessRouter router(initData());
    const Ice::CommunicatorPtr communicator = router.communicator();
    auto echo = communicator->stringToProxy(server.at("echo"));
    const std::vector<Ice::Byte> in = encapsulated(communicator, "x");
    std::vector<Ice::Byte> out;

    auto forwardedOneway = onewayForwarded(echo);
    EXPECT_TRUE(forwardedOneway->ice_isOneway());
    forwardedOneway->ice_invoke("first", Ice::OperationMode::Normal, in, out);
    echo->ice_oneway()->ice_invoke("second", Ice::OperationMode::Normal, in, out);
    // Typed: the template keeps the proxy's type.
    std::shared_ptr<Stock::StorePrx> store =
        onewayForwarded(Ice::uncheckedCast<Stock::StorePrx>(communicator->stringToProxy(server.at("echo"))));
    store->restock("third", 1);
    echo->ice_invoke("last", Ice::OperationMode::Normal, in, out); // the worker keeps the order

    const std::vector<Seen> seen = server.recorder.waitFor(4);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].operation, "first");
    EXPECT_TRUE(seen[0].oneway);
    EXPECT_EQ(seen[0].ctx, (Ice::Context{{forwardContextKey, forwardOnewayValue}}));
    EXPECT_EQ(seen[1].operation, "second");
    EXPECT_FALSE(seen[1].oneway);
    EXPECT_EQ(seen[2].operation, "restock");
    EXPECT_TRUE(seen[2].oneway);
    EXPECT_EQ(seen[3].operation, "last");
    router.teardown();
}

namespace
{

class OnewayFailures : public OnewayFailureHandler
{
public:
    void onewayFailed(const Ice::ObjectPrxPtr& target, const std::string& operation,
                      const Ice::Exception& failure) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _reports.push_back(target->ice_toString() + " " + operation + " " + failure.ice_id());
        _changed.notify_all();
    }

    std::vector<std::string> waitForOne()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait_for(lock, answerTime, [this] { return !_reports.empty(); });
        return _reports;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _reports;
};

}

TEST(Cpp11Mapping, AFailureIsRelayedOnceAndAFailedOnewayReported)
{
    ResettingPeer peer;
    InProcessRouter router(initData({{"Ice.RetryIntervals", "0"}}));
    const Ice::CommunicatorPtr communicator = router.communicator();
    auto handler = std::make_shared<OnewayFailures>();
    router.setOnewayFailureHandler(handler);
    auto target = communicator->stringToProxy("gone:tcp -h 127.0.0.1 -p " + std::to_string(peer.port()));

    // Idempotent: the caller's middleware retries it once, and the repeat is
    // answered from the router's memory, not forwarded again.
    const std::string failure = failureOf([&] { target->ice_ping(); });
    EXPECT_NE(failure.find("::Ice::UnknownLocalException"), std::string::npos) << failure;
    // Reset during the connect or just after it.
    EXPECT_TRUE(failure.find("ConnectFailedException") != std::string::npos ||
                failure.find("ConnectionLostException") != std::string::npos)
        << failure;
    EXPECT_EQ(peer.attempts(), 2u); // the worker's send and its one retry

    RefusedPort refused;
    std::vector<Ice::Byte> out;
    onewayForwarded(communicator->stringToProxy("refused:tcp -h 127.0.0.1 -p " + std::to_string(refused.port())))
        ->ice_invoke("dropped", Ice::OperationMode::Normal, encapsulated(communicator, "x"), out);
    const std::vector<std::string> reports = handler->waitForOne();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("refused ", 0), 0u) << reports[0];
    EXPECT_NE(reports[0].find(" dropped ::Ice::ConnectionRefusedException"), std::string::npos) << reports[0];
    router.teardown();
}

TEST(Cpp11Mapping, AnotherCommunicatorsConnectionIsRefused)
{
    Server server;
    InProcessRouter router(initData());
    const Ice::CommunicatorPtr communicator = router.communicator();
    communicator->stringToProxy(server.at("echo"))->ice_ping(); // the router's own caller is served

    // Another communicator of this very process: its sockets are this
    // process's, but its connections were never reported to the router.
    Ice::CommunicatorHolder other(initData());
    auto intruder = other->stringToProxy(communicator->getDefaultRouter()->ice_toString());
    const std::string failure = failureOf([&] { intruder->ice_ping(); });
    EXPECT_NE(failure.find("no failure"), 0u);
    EXPECT_TRUE(failure.find("ObjectNotExistException") != std::string::npos ||
                failure.find("ConnectionLostException") != std::string::npos ||
                failure.find("SocketException") != std::string::npos)
        << failure;
    router.teardown();
}

namespace
{

// A locator that answers every adapter id and identity with one proxy.
class LocatorI : public Ice::Locator
{
public:
    void answer(const std::shared_ptr<Ice::ObjectPrx>& answer)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _answer = answer;
    }

    void findObjectByIdAsync(Ice::Identity, std::function<void(const std::shared_ptr<Ice::ObjectPrx>&)> response,
                             std::function<void(std::exception_ptr)>, const Ice::Current&) const override
    {
        response(answer());
    }
    void findAdapterByIdAsync(std::string, std::function<void(const std::shared_ptr<Ice::ObjectPrx>&)> response,
                              std::function<void(std::exception_ptr)>, const Ice::Current&) const override
    {
        response(answer());
    }
    std::shared_ptr<Ice::LocatorRegistryPrx> getRegistry(const Ice::Current&) const override { return nullptr; }

private:
    std::shared_ptr<Ice::ObjectPrx> answer() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _answer;
    }

    mutable std::mutex _mutex;
    std::shared_ptr<Ice::ObjectPrx> _answer;
};

}

// The configured locator places a target at the router's own port: each
// call fails at once saying so, and nothing loops (the C++98 build's tests
// go through the other ways a target can point there).
TEST(Cpp11Mapping, ATargetPlacedAtTheRouterItselfFailsAtOnce)
{
    Ice::CommunicatorHolder locatorSide(initData());
    auto adapter = locatorSide->createObjectAdapterWithEndpoints("Locator", "tcp -h 127.0.0.1");
    auto locator = std::make_shared<LocatorI>();
    auto locatorProxy = adapter->add(locator, Ice::stringToIdentity("locator"));
    adapter->activate();

    InProcessRouter router(initData({{"Ice.Default.Locator", locatorProxy->ice_toString()}}));
    const Ice::CommunicatorPtr communicator = router.communicator();
    locator->answer(locatorSide->stringToProxy(
        "anything:" + communicator->getDefaultRouter()->ice_getEndpoints().front()->toString()));
    auto looped = communicator->stringToProxy("looped@HelloAdapter");
    for(int i = 0; i < 5; ++i)
    {
        auto call = std::async(std::launch::async, [&] { return failureOf([&] { looped->ice_ping(); }); });
        ASSERT_EQ(std::future_status::ready, call.wait_for(5s)) << "a call to the router itself went on";
        const std::string failure = call.get();
        EXPECT_NE(failure.find("is this client's own router"), std::string::npos) << failure;
    }
    const auto start = std::chrono::steady_clock::now();
    router.teardown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(Cpp11Mapping, TeardownFromAReplyCallbackIsRefusedAndFromMainEndsWithinTheCloseBound)
{
    Server server;
    auto router = std::unique_ptr<InProcessRouter>(new InProcessRouter(initData()));
    const Ice::CommunicatorPtr communicator = router->communicator();
    std::promise<std::string> refusal;
    communicator->stringToProxy(server.at("echo"))->ice_pingAsync([&] {
        try
        {
            router->teardown();
            refusal.set_value("not refused");
        }
        catch(const std::logic_error& ex)
        {
            refusal.set_value(ex.what());
        }
    });
    auto refused = refusal.get_future();
    ASSERT_EQ(refused.wait_for(answerTime), std::future_status::ready);
    EXPECT_NE(refused.get().find("called on a thread of Ice"), std::string::npos);

    // A peer that takes the connection and never reads: only the close
    // time-out, 1 s by default (Ice's own would be 60 s), ends its connection.
    SilentPeer peer(true);
    std::vector<Ice::Byte> out;
    onewayForwarded(communicator->stringToProxy("silent:tcp -h 127.0.0.1 -p " + std::to_string(peer.port())))
        ->ice_invoke("op", Ice::OperationMode::Normal, encapsulated(communicator, "x"), out);
    communicator->stringToProxy(server.at("echo"))->ice_ping(); // after the oneway's send
    auto done = std::async(std::launch::async, [&] { router->teardown(); });
    EXPECT_EQ(done.wait_for(15s), std::future_status::ready);
    done.get();
    EXPECT_THROW(communicator->stringToProxy(server.at("echo"))->ice_ping(), Ice::CommunicatorDestroyedException);
}

namespace
{

// A scratch directory, removed with what it holds.
class Scratch
{
public:
    Scratch()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "iceforward11-XXXXXX").string();
        if(!mkdtemp(&templ[0]))
        {
            throw std::runtime_error("mkdtemp failed");
        }
        path = templ;
    }
    ~Scratch() { std::filesystem::remove_all(path); }

    void write(const std::string& name, const std::string& text) const { std::ofstream(path + "/" + name) << text; }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string path;
};

const char* const user = "alice";
const char* const password = "open sesame";

// glacier2router on 127.0.0.1 with a port the system chooses, knowing user.
class Glacier2
{
public:
    Glacier2()
    {
        Child openssl({"openssl", "passwd", "-6", password}, _dir.path + "/openssl.log");
        std::optional<std::string> hash = openssl.lineStartingWith("$6$", answerTime);
        if(!hash)
        {
            throw std::runtime_error("openssl passwd failed:\n" + _dir.read("openssl.log"));
        }
        _dir.write("passwords", std::string(user) + " $6$" + *hash + "\n");
        _dir.write("router.config", "Glacier2.InstanceName=Glacier2Cpp11\n"
                                    "Glacier2.Client.Endpoints=tcp -h 127.0.0.1\n"
                                    "Glacier2.CryptPasswords=" + _dir.path + "/passwords\n"
                                    "Glacier2.SessionTimeout=30\n");
        _child.reset(new Child({"glacier2router", "--Ice.Config=" + _dir.path + "/router.config",
                                "--Ice.Trace.Network=1"},
                               _dir.path + "/router.log"));
        // Its network trace names the port once it accepts connections there.
        const std::regex accepting("accepting tcp connections at 127.0.0.1:([0-9]+)");
        const auto deadline = std::chrono::steady_clock::now() + answerTime;
        std::smatch m;
        std::string log;
        while(!std::regex_search(log = _dir.read("router.log"), m, accepting))
        {
            if(_child->wait(0ms) || std::chrono::steady_clock::now() > deadline)
            {
                throw std::runtime_error("glacier2router does not listen:\n" + log);
            }
            std::this_thread::sleep_for(20ms);
        }
        port = std::stoi(m[1]);
    }

    ~Glacier2() { _child->stop(); }

    std::string proxy() const { return "Glacier2Cpp11/router:tcp -h 127.0.0.1 -p " + std::to_string(port); }

    int port = 0;

private:
    Scratch _dir;
    std::unique_ptr<Child> _child;
};

class Credentials : public CredentialsProvider
{
public:
    explicit Credentials(const std::string& password) : _password(password) {}

    bool take(std::string& u, std::string& p) override
    {
        u = user;
        p = _password;
        return true;
    }

    bool refused(const std::string& reason) override
    {
        refusal = reason;
        return false;
    }

    std::string refusal; // read once the worker is done with it

private:
    const std::string _password;
};

struct SessionCase
{
    const char* name;
    const char* password;
    const char* failure; // empty: the call goes through
};

void
PrintTo(const SessionCase& c, std::ostream* os)
{
    *os << c.name;
}

class Glacier2Session : public ::testing::TestWithParam<SessionCase>
{
};

}

TEST_P(Glacier2Session, TheUpstreamSessionIsOpenedWithTheProvidersCredentials)
{
    const SessionCase& k = GetParam();
    Glacier2 glacier2;
    Server server;
    auto credentials = std::make_shared<Credentials>(k.password);
    InProcessRouter router(initData({{"Ice.Default.Router", glacier2.proxy()}}), credentials);
    EXPECT_EQ(router.upstreamLogin(), UpstreamLogin::Password);
    ASSERT_TRUE(router.upstream());
    EXPECT_EQ(router.upstream()->ice_getIdentity().name, "router");

    auto echo = router.communicator()->stringToProxy(server.at("echo"));
    const std::string failure = failureOf([&] { echo->ice_ping(); });
    if(*k.failure)
    {
        EXPECT_NE(failure.find(k.failure), std::string::npos) << failure;
        router.teardown();
        EXPECT_NE(credentials->refusal.find("Glacier2 refused the session"), std::string::npos);
    }
    else
    {
        EXPECT_EQ(failure, "no failure");
        // Ends the session within the close time-out.
        router.teardown();
    }
}

INSTANTIATE_TEST_SUITE_P(Cpp11Mapping, Glacier2Session,
                         ::testing::Values(SessionCase{"RightPassword", password, ""},
                                           SessionCase{"WrongPassword", "wrong", "Glacier2 refused the session"}),
                         [](const ::testing::TestParamInfo<SessionCase>& info) { return info.param.name; });
