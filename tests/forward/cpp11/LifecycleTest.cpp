// The C++11 build's router from its construction to its end: the forms of
// Ice::initialize its constructor takes, its move, the teardown refused on
// a thread of Ice and bounded from main, the warning of a destructor that
// finds replies still to come.

#include <Bounded.h>
#include <CaseSupport.h>
#include <Encapsulated.h>
#include <Files.h>
#include <Net.h>

#include <IceForward/Forwarding.h>
#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

using namespace std::chrono_literals;
using namespace IceForward;

namespace
{

// Whether the router still forwards a call of its communicator.
bool
forwards(const InProcessRouter& router, const EchoServer& server)
{
    try
    {
        router.communicator()->stringToProxy(server.proxy())->ice_ping();
        return true;
    }
    catch(const Ice::Exception&)
    {
        return false;
    }
}

}

TEST(Lifecycle, TeardownFromAReplyCallbackIsRefusedAndFromMainEndsWithinTheCloseBound)
{
    EchoServer server;
    auto router = std::unique_ptr<InProcessRouter>(new InProcessRouter(caseInitData()));
    const Ice::CommunicatorPtr communicator = router->communicator();
    // Not refused, the teardown would wait for the very thread it runs on,
    // and so would the router's destructor: the test gives up on both.
    bounded("the teardown in a reply callback", [&] {
        std::promise<std::string> refusal;
        communicator->stringToProxy(server.proxy())->ice_pingAsync([&] {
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
        if(refused.wait_for(caseAnswerTime) != std::future_status::ready)
        {
            ADD_FAILURE() << "teardown() in a reply callback did not return";
            router.reset(); // waits for that teardown, until bounded() ends the program
        }
        EXPECT_NE(refused.get().find("called on a thread of Ice"), std::string::npos);
    }, caseAnswerTime + 10s);

    // A peer that takes the connection and never reads: only the close
    // time-out, 1 s by default (Ice's own would be 60 s), ends its connection.
    SilentPeer peer(true);
    std::vector<Ice::Byte> out;
    onewayForwarded(communicator->stringToProxy("silent:tcp -h 127.0.0.1 -p " + std::to_string(peer.port())))
        ->ice_invoke("op", Ice::OperationMode::Normal, encapsulated(std::string("x")), out);
    communicator->stringToProxy(server.proxy())->ice_ping(); // after the oneway's send
    bounded("the teardown", [&] { router->teardown(); }, 15s);
    EXPECT_THROW(communicator->stringToProxy(server.proxy())->ice_ping(), Ice::CommunicatorDestroyedException);
}

TEST(Lifecycle, AMovedRouterIsTornDownOnceByTheOneItWasMovedTo)
{
    EchoServer server;
    auto first = std::unique_ptr<InProcessRouter>(new InProcessRouter(caseInitData()));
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
    InProcessRouter other(caseInitData());
    const Ice::CommunicatorPtr otherCommunicator = other.communicator();
    other = std::move(moved);
    EXPECT_THROW(otherCommunicator->stringToProxy(server.proxy()), Ice::CommunicatorDestroyedException);
    EXPECT_EQ(other.communicator(), communicator);
    EXPECT_TRUE(forwards(other, server));
    other.teardown();
    EXPECT_THROW(communicator->stringToProxy(server.proxy()), Ice::CommunicatorDestroyedException);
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
        return _changed.wait_for(lock, caseAnswerTime, [&] { return _held.size() >= n; });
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
    HoldingServer() : _communicator(Ice::initialize(caseInitData()))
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
TEST(Lifecycle, TheDestructorWarnsOnceOfOutstandingCallsAndTeardownFirstDoesNot)
{
    for(bool teardownFirst : {false, true})
    {
        SCOPED_TRACE(teardownFirst ? "teardown() first" : "the destructor alone");
        HoldingServer server;
        auto logger = std::make_shared<WarningsI>();
        {
            Ice::InitializationData data = caseInitData();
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
TEST(Lifecycle, TheConstructorTakesTheFormsOfIceInitialize)
{
    EchoServer server;
    ScratchDir dir;
    const std::string config = dir.path() + "/config";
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
    fromArgs([](Ice::StringSeq& args) { return InProcessRouter(args, caseInitData()); }, "");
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

    EXPECT_THROW(InProcessRouter(dir.path() + "/missing"), Ice::FileException);
}
