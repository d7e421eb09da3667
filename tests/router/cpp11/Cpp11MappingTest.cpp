// The router built for Ice's C++11 mapping (libIceForward++11), through its
// public interface: the paths its mapping's own code takes (the dispatch and
// the forwarding with the asynchronous dynamic invocation, the oneway send,
// the relayed failure and the original behind it, the thread hook, the close callbacks, the Glacier2
// session and its end). What both builds share is tested with the C++98 one.

#include <Bounded.h>
#include <Certificates.h>
#include <Child.h>
#include <HeadOfLineCases.h>
#include <OriginalFailureCases.h>
#include <TeardownCases.h>
#include <Net.h>
#include <Stock.h>

#include <IceForward/Failures.h>
#include <IceForward/Forwarding.h>
#include <IceForward/InProcessRouter.h>

#include <Glacier2/Router.h>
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

// Every communicator made here starts with an invocation time-out of 30000 ms, so a call that gets
// no reply fails its test instead of hanging it. The caller's properties are set after that
// default and replace it where the names are equal.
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
    // The whole encapsulation as received, header included, so comparing it with what was sent
    // also catches a re-encoding.
    std::vector<Ice::Byte> inParams;
};

// Passes requests from the server's dispatch threads to the test's thread. The mutex guards the
// vector, and each addition wakes the waiter to count again.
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
        // A time-out is not reported: the copy returned then holds fewer than n requests, so
        // callers assert the size before they index it. It can also hold more than n.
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
        // Ice gives a oneway the request id 0 and a twoway another one, which is how the server
        // tells them apart. The parameters are copied here because the next line moves them away.
        // Recording precedes the reply, so a twoway's caller that has its answer finds the request
        // recorded.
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
    // Covers a return value, an out parameter and optionals in both directions in one call. For
    // "bolts", 21 and the note "urgent" it returns 42, holds one line of 21 bolts and gives the
    // receipt "noted: urgent"; without a note the receipt is "none".
    int reserve(std::string item, int count, Ice::optional<std::string> note, Stock::Lines& held,
                Ice::optional<std::string>& receipt, const Ice::Current&) override
    {
        held = {{item, count}};
        receipt = note ? "noted: " + *note : std::string("none");
        return count * 2;
    }

    // The exception carries both arguments back, so its members can be checked after the relay:
    // "nuts" and 7 become the reason "not enough nuts" and 7 missing.
    void take(std::string item, int count, const Ice::Current&) override
    {
        throw Stock::OutOfStock("not enough " + item, count);
    }

    Stock::Lines stocked(const Ice::Current&) override { return {}; }
    // Does nothing and is not what the oneway test reaches: that test calls restock on the "echo"
    // object, whose servant records it.
    void restock(std::string, int, const Ice::Current&) override {}
};

// A server on 127.0.0.1 of its own communicator, which no router touches:
// "echo" and "store".
class Server
{
public:
    Server() : _communicator(Ice::initialize(initData()))
    {
        // Without -p the system picks a free port, so servers of tests running side by side do not
        // collide. The servants are added before activate, so that no request can arrive and find
        // its object absent.
        _adapter = _communicator->createObjectAdapterWithEndpoints("server", "tcp -h 127.0.0.1");
        _adapter->add(std::make_shared<EchoI>(recorder), Ice::stringToIdentity("echo"));
        _adapter->add(std::make_shared<StoreI>(), Ice::stringToIdentity("store"));
        _adapter->activate();
        port = std::dynamic_pointer_cast<Ice::TCPEndpointInfo>(_adapter->getEndpoints().front()->getInfo())->port;
    }

    // Runs before the members are destroyed, and destroy waits for running dispatches, so EchoI's
    // reference to recorder stays valid for as long as it is used.
    ~Server() { _communicator->destroy(); }

    // Takes no connection and reads no request from hold() to activate().
    void hold() { _adapter->hold(); }
    void activate() { _adapter->activate(); }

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

// ice_invoke sends the parameter bytes as they are given, so they must already form a complete
// encapsulation, not just the marshaled string.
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

// Puts the Slice type id in front of the printed text, so a test can search one string for the
// exception's type and for what it says. The Ice handler must stay first: Ice::Exception is a
// std::exception too and would otherwise lose its id. Anything outside std::exception passes
// through to the caller.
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

// Turns the outcome of a call into text, with "no failure" for a normal return, so that a test can
// both compare it and print it when an expectation fails.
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
    // The default router is what takes this communicator's proxies through IceForward. Without it
    // the calls below would go straight to the server and pass without testing anything.
    ASSERT_TRUE(communicator->getDefaultRouter());

    auto echo = communicator->stringToProxy(server.at("echo"));
    const std::vector<Ice::Byte> in = encapsulated(communicator, "bytes as they are");
    // No Slice interface declares "anything"; the echo servant takes any operation name, so this
    // goes through only if the router forwards without knowing the types.
    auto reply = echo->ice_invokeAsync("anything", Ice::OperationMode::Idempotent, in, {{"k", "v"}});
    ASSERT_EQ(reply.wait_for(answerTime), std::future_status::ready);
    Ice::Object::Ice_invokeResult result = reply.get();
    EXPECT_TRUE(result.returnValue);
    EXPECT_EQ(result.outParams, in);
    const std::vector<Seen> seen = server.recorder.waitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].operation, "anything");
    EXPECT_FALSE(seen[0].oneway);
    // Compared as a whole, so a context entry added on the way would fail the test as surely as a
    // lost one.
    EXPECT_EQ(seen[0].ctx, (Ice::Context{{"k", "v"}}));
    EXPECT_EQ(seen[0].inParams, in);

    auto store = Ice::uncheckedCast<Stock::StorePrx>(communicator->stringToProxy(server.at("store")));
    // The callback form of the call, where the echo above used the future form. One of the two
    // callbacks settles the promise from a thread of Ice, and a failure is rethrown by get on the
    // test's thread.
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

TEST(Cpp11Mapping, OnewayForwardedAndAPlainOnewayAreSentOnOneway)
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
    EXPECT_TRUE(seen[1].oneway);
    EXPECT_EQ(seen[2].operation, "restock");
    EXPECT_TRUE(seen[2].oneway);
    EXPECT_EQ(seen[3].operation, "last");
    router.teardown();
}

namespace
{

// Lines of text added from any thread, waited for on another.
class Lines
{
public:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _lines.push_back(line);
        _changed.notify_all();
    }

    std::vector<std::string> waitForOne()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait_for(lock, answerTime, [this] { return !_lines.empty(); });
        return _lines;
    }

    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lines;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _lines;
};

}

TEST(Cpp11Mapping, AFailureIsRelayedOnceAndAFailedOnewayReported)
{
    ResettingPeer peer;
    Lines reported; // outlives the router, which reports to it
    InProcessRouter router(initData({{"Ice.RetryIntervals", "0"}}));
    const Ice::CommunicatorPtr communicator = router.communicator();
    router.setOnewayFailureHandler(
        [&reported](const std::shared_ptr<Ice::ObjectPrx>& target, const std::string& operation,
                    std::exception_ptr failure) { reported.add(target->ice_toString() + " " + operation + " " +
                                                                textOf(failure)); });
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
    const std::vector<std::string> reports = reported.waitForOne();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("refused ", 0), 0u) << reports[0];
    EXPECT_NE(reports[0].find(" dropped ::Ice::ConnectionRefusedException"), std::string::npos) << reports[0];
    router.teardown();
}

namespace
{

// Sees the teardown begin: it asks the adapter "forward" whether it has read
// everything sent to it, with a ping over the loopback connection.
class TeardownWatch : public Ice::Instrumentation::CommunicatorObserver
{
public:
    bool waitBegun()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, answerTime, [this] { return _begun; });
    }

    std::shared_ptr<Ice::Instrumentation::InvocationObserver>
    getInvocationObserver(const std::shared_ptr<Ice::ObjectPrx>&, const std::string& operation,
                          const Ice::Context&) override
    {
        if(operation == "ice_ping")
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _begun = true;
            _changed.notify_all();
        }
        return nullptr;
    }

    std::shared_ptr<Ice::Instrumentation::Observer>
    getConnectionEstablishmentObserver(const std::shared_ptr<Ice::Endpoint>&, const std::string&) override
    {
        return nullptr;
    }
    std::shared_ptr<Ice::Instrumentation::Observer> getEndpointLookupObserver(const std::shared_ptr<Ice::Endpoint>&) override
    {
        return nullptr;
    }
    std::shared_ptr<Ice::Instrumentation::ConnectionObserver>
    getConnectionObserver(const std::shared_ptr<Ice::ConnectionInfo>&, const std::shared_ptr<Ice::Endpoint>&,
                          Ice::Instrumentation::ConnectionState,
                          const std::shared_ptr<Ice::Instrumentation::ConnectionObserver>&) override
    {
        return nullptr;
    }
    std::shared_ptr<Ice::Instrumentation::ThreadObserver>
    getThreadObserver(const std::string&, const std::string&, Ice::Instrumentation::ThreadState,
                      const std::shared_ptr<Ice::Instrumentation::ThreadObserver>&) override
    {
        return nullptr;
    }
    std::shared_ptr<Ice::Instrumentation::DispatchObserver> getDispatchObserver(const Ice::Current&, int) override
    {
        return nullptr;
    }
    void setObserverUpdater(const std::shared_ptr<Ice::Instrumentation::ObserverUpdater>&) override {}

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _begun = false;
};

class RouterTeardown : public ::testing::TestWithParam<TeardownCase>
{
};

}

// The server takes no connection until the teardown has begun, so the
// worker waits for it on the first call and the others stay queued.
TEST_P(RouterTeardown, SendsOnInOrderWhatTheProgramSentAndReportsTheOnewaysItCannot)
{
    const TeardownCase& k = GetParam();
    Server server;
    BlackHole hole;
    Ice::InitializationData data =
        initData({{"Ice.Override.CloseTimeout", std::to_string(k.blackHole ? shortBound : longBound)}});
    auto watch = std::make_shared<TeardownWatch>();
    data.observer = watch;
    Lines failures; // outlives the router, which reports to it
    InProcessRouter router(data);
    router.setOnewayFailureHandler(
        [&failures](const std::shared_ptr<Ice::ObjectPrx>& target, const std::string& operation,
                    std::exception_ptr failure) {
            failures.add(target->ice_toString() + " " + operation + " " + textOf(failure));
        });
    const Ice::CommunicatorPtr communicator = router.communicator();
    auto target = communicator->stringToProxy(
        k.blackHole ? "hole:tcp -h 127.0.0.1 -p " + std::to_string(hole.port()) : server.at("echo"));

    server.hold();
    std::vector<std::string> sent;
    const std::vector<Ice::Byte> in = encapsulated(communicator, "x");
    std::vector<Ice::Byte> out;
    for(char call : k.calls)
    {
        sent.push_back("c" + std::to_string(sent.size()));
        if(call == 'o')
        {
            onewayForwarded(target)->ice_invoke(sent.back(), Ice::OperationMode::Normal, in, out);
        }
        else
        {
            auto written = std::make_shared<std::promise<void>>();
            target->ice_invokeAsync(sent.back(), Ice::OperationMode::Normal, in, nullptr, nullptr,
                                    [written](bool) { written->set_value(); });
            ASSERT_EQ(written->get_future().wait_for(answerTime), std::future_status::ready);
        }
    }
    const auto start = std::chrono::steady_clock::now();
    std::thread teardown([&] { bounded("the teardown", [&] { router.teardown(); }, answerTime); });
    EXPECT_TRUE(watch->waitBegun()) << "the teardown did not wait for the loopback connection";
    server.activate();
    teardown.join();
    const auto took = std::chrono::steady_clock::now() - start;

    const std::vector<std::string> reports = failures.all();
    if(k.blackHole)
    {
        EXPECT_LT(took, std::chrono::milliseconds(shortBound) + 5s) << "the close bound did not hold";
        // Each oneway, in order; the twoway's caller hears of its own.
        const std::vector<std::string> oneways = onewaysOf(k, sent);
        ASSERT_EQ(reports.size(), oneways.size());
        for(size_t i = 0; i < oneways.size(); ++i)
        {
            EXPECT_NE(reports[i].find(" " + oneways[i] + " " + teardownFailure + ": "), std::string::npos)
                << reports[i];
            EXPECT_EQ(reports[i].find("forward/src"), std::string::npos) << reports[i];
        }
    }
    else
    {
        std::vector<std::string> reached;
        for(const Seen& seen : server.recorder.waitFor(sent.size()))
        {
            reached.push_back(seen.operation);
        }
        EXPECT_EQ(reached, sent);
        EXPECT_EQ(reports, std::vector<std::string>());
    }
}

INSTANTIATE_TEST_SUITE_P(Cpp11Mapping, RouterTeardown, ::testing::ValuesIn(teardownCases()), teardownCaseName);

TEST(Cpp11Mapping, AnotherCommunicatorsConnectionIsRefused)
{
    Server server;
    InProcessRouter router(initData());
    const Ice::CommunicatorPtr communicator = router.communicator();
    communicator->stringToProxy(server.at("echo"))->ice_ping(); // the router's own caller is served

    // Another communicator of this very process: its sockets are this
    // process's, but its connections were never reported to the router.
    Ice::CommunicatorHolder other(initData());
    // Built from the router's own proxy string, so address and identity are right and a failure
    // cannot come from a wrong target.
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
    // Not refused, the teardown would wait for the very thread it runs on,
    // and so would the router's destructor: the test gives up on both.
    bounded("the teardown in a reply callback", [&] {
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
        if(refused.wait_for(answerTime) != std::future_status::ready)
        {
            ADD_FAILURE() << "teardown() in a reply callback did not return";
            router.reset(); // waits for that teardown, until bounded() ends the program
        }
        EXPECT_NE(refused.get().find("called on a thread of Ice"), std::string::npos);
    }, answerTime + 10s);

    // A peer that takes the connection and never reads: only the close
    // time-out, 1 s by default (Ice's own would be 60 s), ends its connection.
    SilentPeer peer(true);
    std::vector<Ice::Byte> out;
    onewayForwarded(communicator->stringToProxy("silent:tcp -h 127.0.0.1 -p " + std::to_string(peer.port())))
        ->ice_invoke("op", Ice::OperationMode::Normal, encapsulated(communicator, "x"), out);
    communicator->stringToProxy(server.at("echo"))->ice_ping(); // after the oneway's send
    bounded("the teardown", [&] { router->teardown(); }, 15s);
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
        // mkdtemp replaces the six X's in place, so it needs a writable buffer. The throw leaves
        // the object unconstructed, and the destructor then removes nothing.
        if(!mkdtemp(&templ[0]))
        {
            throw std::runtime_error("mkdtemp failed");
        }
        path = templ;
    }
    ~Scratch() { std::filesystem::remove_all(path); }

    // The temporary stream is closed at the end of the statement, so a child started next reads
    // the complete file.
    void write(const std::string& name, const std::string& text) const { std::ofstream(path + "/" + name) << text; }
    // A file that does not exist yet reads as empty, which the wait for the router's log relies
    // on.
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
class Glacier2Process
{
public:
    Glacier2Process()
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

    ~Glacier2Process() { _child->stop(); }

    std::string proxy() const { return "Glacier2Cpp11/router:tcp -h 127.0.0.1 -p " + std::to_string(port); }

    int port = 0;

private:
    Scratch _dir;
    std::unique_ptr<Child> _child;
};

struct SessionCase
{
    const char* name;
    std::vector<std::string> passwords; // given in turn, another after each refusal
    const char* failure;                // empty: the call goes through
    size_t refusals;
};

// GoogleTest finds this through the type's namespace and prints the case by name instead of as raw
// bytes.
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
    Glacier2Process glacier2;
    Server server;
    // Read once the worker is done with them, after the teardown.
    size_t taken = 0;
    std::vector<std::string> refusals;
    InProcessRouter router(
        initData({{"Ice.Default.Router", glacier2.proxy()}}),
        [&](std::string& u, std::string& p) {
            u = user;
            p = k.passwords[taken++];
            return true;
        },
        [&](const std::string& reason) {
            refusals.push_back(reason);
            return taken < k.passwords.size(); // another to try
        });
    EXPECT_EQ(router.upstreamLogin(), UpstreamLogin::Password);
    ASSERT_TRUE(router.upstream());
    EXPECT_EQ(router.upstream()->ice_getIdentity().name, "router");

    auto echo = router.communicator()->stringToProxy(server.at("echo"));
    const std::string failure = failureOf([&] { echo->ice_ping(); });
    if(*k.failure)
    {
        EXPECT_NE(failure.find(k.failure), std::string::npos) << failure;
    }
    else
    {
        EXPECT_EQ(failure, "no failure");
    }
    // Ends the session within the close time-out.
    router.teardown();
    EXPECT_EQ(taken, k.passwords.size());
    ASSERT_EQ(refusals.size(), k.refusals);
    for(const std::string& refusal : refusals)
    {
        EXPECT_NE(refusal.find("Glacier2 refused the session"), std::string::npos) << refusal;
    }
}

INSTANTIATE_TEST_SUITE_P(Cpp11Mapping, Glacier2Session,
                         ::testing::Values(SessionCase{"RightPassword", {password}, "", 0},
                                           SessionCase{"WrongPassword", {"wrong"}, "Glacier2 refused the session", 1},
                                           SessionCase{"RightAfterARefusal", {"wrong", password}, "", 1}),
                         [](const ::testing::TestParamInfo<SessionCase>& info) { return info.param.name; });

namespace
{

// Whether the router still forwards a call of its communicator.
bool
forwards(const InProcessRouter& router, const Server& server)
{
    try
    {
        router.communicator()->stringToProxy(server.at("echo"))->ice_ping();
        return true;
    }
    catch(const Ice::Exception&)
    {
        return false;
    }
}

}

TEST(Cpp11Mapping, AMovedRouterIsTornDownOnceByTheOneItWasMovedTo)
{
    Server server;
    auto first = std::unique_ptr<InProcessRouter>(new InProcessRouter(initData()));
    const Ice::CommunicatorPtr communicator = first->communicator();

    InProcessRouter moved(std::move(*first));
    EXPECT_EQ(moved.communicator(), communicator);
    EXPECT_FALSE(first->communicator());
    EXPECT_FALSE(first->upstream());
    EXPECT_EQ(first->upstreamLogin(), UpstreamLogin::None);
    EXPECT_THROW(first->setOnewayFailureHandler(nullptr), std::logic_error);
    // The one moved from does nothing at its teardown nor at its end.
    first->teardown();
    first.reset();
    EXPECT_TRUE(forwards(moved, server));

    // Moved onto a router, it ends that one first.
    InProcessRouter other(initData());
    const Ice::CommunicatorPtr otherCommunicator = other.communicator();
    other = std::move(moved);
    EXPECT_THROW(otherCommunicator->stringToProxy(server.at("echo")), Ice::CommunicatorDestroyedException);
    EXPECT_EQ(other.communicator(), communicator);
    EXPECT_TRUE(forwards(other, server));
    other.teardown();
    EXPECT_THROW(communicator->stringToProxy(server.at("echo")), Ice::CommunicatorDestroyedException);
}

namespace
{

// The communicator's logger, keeping its warnings.
class WarningsI : public Ice::Logger, public std::enable_shared_from_this<WarningsI>
{
public:
    void print(const std::string&) override {}
    void trace(const std::string&, const std::string&) override {}
    void warning(const std::string& message) override { warnings.add(message); }
    void error(const std::string&) override {}
    std::string getPrefix() override { return std::string(); }
    std::shared_ptr<Ice::Logger> cloneWithPrefix(const std::string&) override { return shared_from_this(); }

    Lines warnings;
};

// Holds every request's reply until it is destroyed, when it answers them.
class HoldingI : public Ice::BlobjectArrayAsync
{
public:
    void ice_invokeAsync(std::pair<const Ice::Byte*, const Ice::Byte*>,
                         std::function<void(bool, const std::pair<const Ice::Byte*, const Ice::Byte*>&)> response,
                         std::function<void(std::exception_ptr)>, const Ice::Current&) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _held.push_back(std::move(response));
        _changed.notify_all();
    }

    bool waitForHeld(size_t n)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, answerTime, [&] { return _held.size() >= n; });
    }

    void release()
    {
        std::vector<std::function<void(bool, const std::pair<const Ice::Byte*, const Ice::Byte*>&)>> held;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            held.swap(_held);
        }
        const Ice::Byte empty[] = {6, 0, 0, 0, 1, 1}; // an encapsulation with no parameters
        for(auto& response : held)
        {
            try
            {
                response(true, {empty, empty + sizeof(empty)});
            }
            catch(...)
            {
            }
        }
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::function<void(bool, const std::pair<const Ice::Byte*, const Ice::Byte*>&)>> _held;
};

// "held" on 127.0.0.1, whose replies are given when it goes, before its
// communicator's destroy, which waits for them.
class HoldingServer
{
public:
    HoldingServer() : _communicator(Ice::initialize(initData()))
    {
        auto adapter = _communicator->createObjectAdapterWithEndpoints("server", "tcp -h 127.0.0.1");
        proxy = adapter->add(holding, Ice::stringToIdentity("held"))->ice_toString();
        adapter->activate();
    }

    ~HoldingServer()
    {
        holding->release();
        _communicator->destroy();
    }

    const std::shared_ptr<HoldingI> holding = std::make_shared<HoldingI>();
    std::string proxy;

private:
    const Ice::CommunicatorPtr _communicator;
};

const char* const wrongOrder = "IceForward: the router is torn down by its destructor while ";

std::vector<std::string>
wrongOrderWarnings(const std::vector<std::string>& warnings)
{
    std::vector<std::string> found;
    for(const std::string& w : warnings)
    {
        if(w.rfind(wrongOrder, 0) == 0)
        {
            found.push_back(w);
        }
    }
    return found;
}

}

// A program whose router goes by its destructor while replies are still
// to come hears of it once, with the remedy; one that called teardown()
// first does not.
TEST(Cpp11Mapping, TheDestructorWarnsOnceOfOutstandingCallsAndTeardownFirstDoesNot)
{
    for(bool teardownFirst : {false, true})
    {
        SCOPED_TRACE(teardownFirst ? "teardown() first" : "the destructor alone");
        HoldingServer server;
        auto logger = std::make_shared<WarningsI>();
        {
            Ice::InitializationData data = initData();
            data.logger = logger;
            InProcessRouter router(data);
            auto held = router.communicator()->stringToProxy(server.proxy);
            std::vector<std::future<void>> replies;
            for(int i = 0; i < 3; ++i)
            {
                replies.push_back(held->ice_pingAsync());
            }
            ASSERT_TRUE(server.holding->waitForHeld(3));
            if(teardownFirst)
            {
                router.teardown();
            }
        }
        // Said before the teardown begins, if at all.
        const std::vector<std::string> found = wrongOrderWarnings(logger->warnings.all());
        if(teardownFirst)
        {
            EXPECT_TRUE(found.empty()) << found.front();
        }
        else
        {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_NE(found[0].find("3 calls wait for their replies"), std::string::npos) << found[0];
            EXPECT_NE(found[0].find("Call teardown() before the window goes"), std::string::npos) << found[0];
        }
    }
}

// The forms of Ice::initialize: an argument vector loses its Ice options to
// the communicator's properties, a configuration file gives them, and the
// two together; a file that cannot be read fails the constructor with Ice's
// own exception, leaving nothing.
TEST(Cpp11Mapping, TheConstructorTakesTheFormsOfIceInitialize)
{
    Server server;
    Scratch dir;
    const std::string config = dir.path + "/config";
    dir.write("config", "Ice.Default.InvocationTimeout=30000\nExample.From=file\n");
    const Ice::StringSeq given = {"program", "--Example.From=line", "--Ice.Default.InvocationTimeout=30000", "own"};
    auto fromArgs = [&](const std::function<InProcessRouter(Ice::StringSeq&)>& make, const std::string& expected) {
        Ice::StringSeq args = given;
        InProcessRouter router = make(args);
        EXPECT_EQ(args, (Ice::StringSeq{"program", "--Example.From=line", "own"}));
        EXPECT_EQ(router.communicator()->getProperties()->getProperty("Example.From"), expected);
        EXPECT_TRUE(forwards(router, server));
        router.teardown();
    };
    fromArgs([](Ice::StringSeq& args) { return InProcessRouter(args, initData()); }, "");
    fromArgs([&](Ice::StringSeq& args) { return InProcessRouter(args, config); }, "file");
    fromArgs([&](Ice::StringSeq& args) {
        std::vector<char*> argv;
        for(std::string& arg : args)
        {
            argv.push_back(&arg[0]);
        }
        int argc = static_cast<int>(argv.size());
        InProcessRouter router(argc, argv.data(), config);
        args.assign(argv.begin(), argv.begin() + argc);
        return router;
    }, "file");

    InProcessRouter fromFile(config);
    EXPECT_EQ(fromFile.communicator()->getProperties()->getProperty("Example.From"), "file");
    EXPECT_TRUE(forwards(fromFile, server));
    fromFile.teardown();

    EXPECT_THROW(InProcessRouter(dir.path + "/missing"), Ice::FileException);
}

Given
givenAndOriginal(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch(...)
    {
        const std::exception_ptr failure = std::current_exception();
        try
        {
            rethrowOriginal(failure);
        }
        catch(...)
        {
            EXPECT_EQ(textOf(std::current_exception()), textOf(originalFailure(failure)));
            return {textOf(failure), textOf(std::current_exception())};
        }
    }
    return {"no failure", "no failure"};
}

namespace
{

// What the call gives a direct client and a routed one with these properties.
Compared
compared(const Ice::PropertyDict& properties, const ClientCall& call,
         CredentialsProvider credentials = nullptr)
{
    Compared c;
    {
        Ice::CommunicatorHolder direct(initData(properties));
        c.direct = givenAndOriginal([&] { call(direct.communicator()); }).given;
    }
    InProcessRouter routed(initData(properties), credentials);
    c.routed = givenAndOriginal([&] { call(routed.communicator()); });
    routed.teardown();
    return c;
}

class OriginalFailure : public ::testing::TestWithParam<OriginalCase>
{
};

const OriginalCase originalCases[] = {
    {"Refused",
     [] {
         RefusedPort refused;
         return compared({}, invoke("target:tcp -h 127.0.0.1 -p " + std::to_string(refused.port())));
     }},
    {"ConnectTimeout",
     [] {
         BlackHole hole;
         return compared({{"Ice.Override.ConnectTimeout", "200"}},
                         invoke("target:tcp -h 127.0.0.1 -p " + std::to_string(hole.port())));
     }},
    {"LostMidCall",
     [] {
         MisbehavingServer server(initData(), "dropper");
         return compared({}, invoke(server.proxy));
     }},
    {"TlsHandshake",
     [] {
         Certificates certificates;
         Ice::CommunicatorHolder server(initData(certificates.serverProperties()));
         auto adapter = server->createObjectAdapterWithEndpoints("server", "ssl -h 127.0.0.1");
         adapter->activate();
         return compared(certificates.clientPropertiesWithoutCertificate(),
                         invoke(server->proxyToString(adapter->createProxy(Ice::stringToIdentity("secure")))));
     }},
    {"Glacier2SessionRefused",
     [] {
         Glacier2Process glacier2;
         Compared c = compared({{"Ice.Default.Router", glacier2.proxy()}}, invoke("target:tcp -h 127.0.0.1 -p 1"),
                               [](std::string& u, std::string& p) {
                                   u = user;
                                   p = "wrong";
                                   return true;
                               });
         // A program that opens its session itself.
         Ice::CommunicatorHolder direct(initData());
         c.direct = givenAndOriginal([&] {
                        Ice::uncheckedCast<Glacier2::RouterPrx>(direct->stringToProxy(glacier2.proxy()))
                            ->createSession(user, "wrong");
                    }).given;
         return c;
     }},
};

}

TEST_P(OriginalFailure, IsTheOneADirectCallHad)
{
    expectTheDirectCallsFailure(GetParam().compare());
}

INSTANTIATE_TEST_SUITE_P(Cpp11Mapping, OriginalFailure, ::testing::ValuesIn(originalCases),
                         [](const ::testing::TestParamInfo<OriginalCase>& info) { return info.param.name; });

TEST(Cpp11Mapping, AServersImitationOfARelayedFailureIsTheServersFailure)
{
    RefusedPort refused;
    InProcessRouter router(initData());
    const Given relayed = refusedThrough(router.communicator(), refused.port());
    ASSERT_EQ(0u, relayed.original.rfind("::Ice::ConnectionRefusedException: ", 0)) << relayed.original;
    expectImitationsAreTheServers(router.communicator(), initData(), relayed);
    router.teardown();
}

TEST(Cpp11Mapping, ARelayedFailureReadsTheSameThroughTwoRouters)
{
    RefusedPort refused;
    InProcessRouter first(initData());
    InProcessRouter second(initData());
    expectTheSameText(refusedThrough(first.communicator(), refused.port()),
                      refusedThrough(second.communicator(), refused.port()));
    first.teardown();
    second.teardown();
}

// Nothing bounded by time or count stands between a failure and its
// original: a flood of failing oneways after it changes nothing.
TEST(Cpp11Mapping, TheOriginalComesBackHoweverManyFailuresFollow)
{
    const size_t flood = 20000;
    RefusedPort refused;
    InProcessRouter router(initData());
    std::mutex mutex;
    std::condition_variable changed;
    size_t failed = 0;
    router.setOnewayFailureHandler([&](const std::shared_ptr<Ice::ObjectPrx>&, const std::string&, std::exception_ptr) {
        std::lock_guard<std::mutex> lock(mutex);
        ++failed;
        changed.notify_all();
    });
    const std::string target = "target:tcp -h 127.0.0.1 -p " + std::to_string(refused.port());
    std::exception_ptr kept;
    try
    {
        invoke(target)(router.communicator());
    }
    catch(...)
    {
        kept = std::current_exception();
    }
    ASSERT_TRUE(kept);
    const std::string original = textOf(originalFailure(kept));
    ASSERT_EQ(0u, original.rfind("::Ice::ConnectionRefusedException: ", 0)) << original;
    const auto oneway = router.communicator()->stringToProxy(target)->ice_oneway();
    std::vector<Ice::Byte> out;
    for(size_t i = 0; i < flood; ++i)
    {
        oneway->ice_invoke("op", Ice::OperationMode::Normal, std::vector<Ice::Byte>(), out);
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Only a hang is caught: the bound is far beyond any machine's need.
        ASSERT_TRUE(changed.wait_for(lock, 4min, [&] { return failed >= flood; }));
    }
    EXPECT_EQ(original, textOf(originalFailure(kept)));
    router.teardown();
}

class RelayMark : public ::testing::TestWithParam<MarkCase>
{
};

TEST_P(RelayMark, RebuildsTheFailureWithItsFields)
{
    expectItsRoundTrip(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cpp11Mapping, RelayMark, ::testing::ValuesIn(markCases()),
                         [](const ::testing::TestParamInfo<MarkCase>& info) { return info.param.name; });

TEST(Cpp11Mapping, DamagedRelayMarksStandForNothing)
{
    expectDamagedMarksStandForNothing();
}

namespace
{

// A server whose calls never complete, of either kind.
class DeadServerAt
{
public:
    explicit DeadServerAt(DeadServer kind)
    {
        if(kind == DeadServer::FullBacklog)
        {
            _backlog = std::make_unique<BlackHole>();
            _port = _backlog->port();
        }
        else
        {
            _silent = std::make_unique<SilentPeer>(false);
            _port = _silent->port();
        }
    }

    std::string proxy() const { return "dead:tcp -h 127.0.0.1 -p " + std::to_string(_port); }

private:
    std::unique_ptr<BlackHole> _backlog;
    std::unique_ptr<SilentPeer> _silent;
    int _port = 0;
};

// Whether a twoway has completed, either way.
using Completion = std::shared_ptr<std::atomic<bool>>;

// Sends one call per letter, 'o' a forwarded oneway, 't' an asynchronous
// twoway, named by prefix and place; returns the twoways' completions.
std::vector<Completion>
send(const std::shared_ptr<Ice::ObjectPrx>& target, const std::string& calls, const std::string& prefix)
{
    std::vector<Completion> twoways;
    const std::vector<Ice::Byte> in = encapsulated(target->ice_getCommunicator(), "x");
    std::vector<Ice::Byte> out;
    for(size_t i = 0; i < calls.size(); ++i)
    {
        const std::string name = prefix + std::to_string(i);
        if(calls[i] == 'o')
        {
            onewayForwarded(target)->ice_invoke(name, Ice::OperationMode::Normal, in, out);
        }
        else
        {
            auto done = std::make_shared<std::atomic<bool>>(false);
            target->ice_invokeAsync(
                name, Ice::OperationMode::Normal, in, [done](bool, std::vector<Ice::Byte>) { *done = true; },
                [done](std::exception_ptr) { *done = true; });
            twoways.push_back(done);
        }
    }
    return twoways;
}

class HeadOfLine : public ::testing::TestWithParam<HeadOfLineCase>
{
};

}

TEST_P(HeadOfLine, AHealthyServersCallCompletesWhileTheDeadServersAreOutstanding)
{
    const HeadOfLineCase& k = GetParam();
    Server server;
    DeadServerAt dead(k.dead);
    Lines failures; // outlives the router, which reports to it
    InProcessRouter router(initData({{"Ice.Override.ConnectTimeout", std::to_string(deadConnectTimeout)},
                                     {"Ice.Override.CloseTimeout", std::to_string(headOfLineCloseBound)}}));
    router.setOnewayFailureHandler(
        [&failures](const std::shared_ptr<Ice::ObjectPrx>&, const std::string& operation, std::exception_ptr failure) {
            failures.add(operation + " " + textOf(failure));
        });
    const Ice::CommunicatorPtr communicator = router.communicator();
    auto healthy = communicator->stringToProxy(server.at("echo"));
    auto deadTarget = communicator->stringToProxy(dead.proxy());
    const std::vector<Ice::Byte> in = encapsulated(communicator, "x");

    size_t arrived = 0;
    auto healthyCall = [&] {
        std::vector<Ice::Byte> out;
        if(k.healthyOneway)
        {
            onewayForwarded(healthy)->ice_invoke("healthy", Ice::OperationMode::Normal, in, out);
            ASSERT_EQ(server.recorder.waitFor(++arrived).size(), arrived) << "the healthy server's oneway never arrived";
        }
        else
        {
            healthy->ice_invoke("healthy", Ice::OperationMode::Normal, in, out);
            ++arrived;
        }
    };
    healthyCall(); // connected
    const auto alone = fastest(healthyCall);

    // Written to the loopback connection before the healthy calls, so taken
    // by the router before them.
    const std::vector<Completion> deadTwoways = send(deadTarget, k.outstanding, "dead");
    const auto behind = fastest(healthyCall);

    for(const Completion& done : deadTwoways)
    {
        EXPECT_FALSE(*done) << "the dead server's twoway completed: nothing was outstanding";
    }
    EXPECT_EQ(failures.all(), std::vector<std::string>()) << "the dead server's oneways failed already";
    EXPECT_TRUE(keptItsTime(alone, behind)) << "alone " << us(alone) << " us, behind the dead server's calls "
                                            << us(behind) << " us";
    router.teardown();
}

INSTANTIATE_TEST_SUITE_P(Cpp11Mapping, HeadOfLine, ::testing::ValuesIn(headOfLineCases()), headOfLineCaseName);

TEST(Cpp11Mapping, AtTeardownEveryHealthyOnewayIsDeliveredWhateverTheDeadServersCallsDo)
{
    Server server;
    BlackHole hole;
    Lines failures; // outlives the router, which reports to it
    InProcessRouter router(initData({{"Ice.Override.ConnectTimeout", std::to_string(deadConnectTimeout)},
                                     {"Ice.Override.CloseTimeout", std::to_string(deadFirstCloseBound)}}));
    router.setOnewayFailureHandler(
        [&failures](const std::shared_ptr<Ice::ObjectPrx>&, const std::string& operation, std::exception_ptr failure) {
            failures.add(operation + " " + textOf(failure));
        });
    const Ice::CommunicatorPtr communicator = router.communicator();
    auto deadTarget = communicator->stringToProxy("dead:tcp -h 127.0.0.1 -p " + std::to_string(hole.port()));
    const std::vector<Completion> deadTwoways = send(deadTarget, deadFirstCalls, "dead");
    send(communicator->stringToProxy(server.at("echo")), std::string(healthyOnewaysAtTeardown, 'o'), "healthy");
    const auto start = std::chrono::steady_clock::now();
    bounded("the teardown", [&] { router.teardown(); }, answerTime);
    const auto took = std::chrono::steady_clock::now() - start;

    std::vector<std::string> expected;
    for(int i = 0; i < healthyOnewaysAtTeardown; ++i)
    {
        expected.push_back("healthy" + std::to_string(i));
    }
    std::vector<std::string> reached;
    for(const Seen& seen : server.recorder.waitFor(expected.size()))
    {
        reached.push_back(seen.operation);
    }
    EXPECT_EQ(reached, expected) << "the healthy server's oneways were not all delivered, in order";
    EXPECT_LT(took, std::chrono::milliseconds(deadFirstCloseBound) + 5s) << "the close bound did not hold";

    const std::vector<std::string> reports = failures.all();
    ASSERT_EQ(static_cast<long>(reports.size()), std::count(deadFirstCalls.begin(), deadFirstCalls.end(), 'o'));
    for(size_t i = 0, o = 0; i < deadFirstCalls.size(); ++i)
    {
        if(deadFirstCalls[i] != 'o')
        {
            continue;
        }
        const std::string& report = reports[o++];
        EXPECT_EQ(report.find("dead" + std::to_string(i) + " " + teardownFailure + ": "), 0u) << report;
        EXPECT_EQ(report.find("forward/src"), std::string::npos) << "names the library's source: " << report;
    }
    for(const Completion& done : deadTwoways)
    {
        EXPECT_TRUE(*done) << "the dead server's twoway was never answered";
    }
}

// A plain oneway proxy's request reaches the router with request id 0 and
// no forwarding context: its failure is reported all the same.
TEST(Cpp11Mapping, APlainOnewaysFailureReachesTheHandler)
{
    RefusedPort refused;
    Lines reported; // outlives the router, which reports to it
    InProcessRouter router(initData({{"Ice.RetryIntervals", "-1"}}));
    router.setOnewayFailureHandler(
        [&reported](const std::shared_ptr<Ice::ObjectPrx>&, const std::string& operation, std::exception_ptr failure) {
            reported.add(operation + " " + textOf(failure));
        });
    const Ice::CommunicatorPtr communicator = router.communicator();
    std::vector<Ice::Byte> out;
    communicator->stringToProxy("refused:tcp -h 127.0.0.1 -p " + std::to_string(refused.port()))
        ->ice_oneway()
        ->ice_invoke("dropped", Ice::OperationMode::Normal, encapsulated(communicator, "x"), out);
    const std::vector<std::string> reports = reported.waitForOne();
    ASSERT_EQ(reports.size(), 1u) << "the failure of a plain oneway was lost";
    EXPECT_EQ(reports[0].find("dropped ::Ice::ConnectionRefusedException: "), 0u) << reports[0];
    router.teardown();
}
