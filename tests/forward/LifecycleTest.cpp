// Construction and destruction of the real router on a client communicator.

#include <Net.h>
#include <RecordingServer.h>
#include <Routed.h>

#include <IceForward/Forwarding.h>

#include <gtest/gtest.h>

#include <optional>

#include <thread>

using namespace std::chrono_literals;

namespace
{

Ice::Context
onewayContext()
{
    Ice::Context ctx;
    ctx[IceForward::forwardContextKey] = IceForward::forwardOnewayValue;
    return ctx;
}

// Waits for the end of an asynchronous ice_invoke; true if it failed.
bool
failed(const Ice::ObjectPrx& prx, const Ice::AsyncResultPtr& r, std::string& what)
{
    std::vector<Ice::Byte> out;
    try
    {
        prx->end_ice_invoke(out, r);
        return false;
    }
    catch(const Ice::Exception& ex)
    {
        what = ex.ice_id();
        return true;
    }
}

}

// The worker waits on no target: a call whose connect never completes holds
// neither the worker nor its destroy, and is answered when the worker ends.
TEST(RouterLifecycle, DestroyEndsTheWorkerAtOnceAndAnswersWhatItHasNotSent)
{
    RecordingServer server;
    BlackHole hole;
    Ice::PropertyDict properties;
    properties["Ice.Override.ConnectTimeout"] = "60000";
    properties["Ice.RetryIntervals"] = "-1";
    RoutedClient client(properties);
    const InvocationLogPtr log = client.log;

    // The worker looks up the black hole's connection, to see where the
    // target is, and the call waits for it.
    Ice::ObjectPrx stuck = client.proxy("stuck:tcp -h 127.0.0.1 -p " + std::to_string(hole.port()));
    Ice::AsyncResultPtr running = stuck->begin_ice_invoke("sayHello", Ice::Idempotent, std::vector<Ice::Byte>());
    Ice::AsyncResultPtr queued = stuck->begin_ice_invoke("queued", Ice::Normal, std::vector<Ice::Byte>());
    auto connecting = [&] {
        for(const Invocation& i : log->find("ice_getConnection", false))
        {
            if(i.id.name == "stuck")
            {
                return std::optional<Invocation>(i);
            }
        }
        return std::optional<Invocation>();
    };
    for(const auto until = std::chrono::steady_clock::now() + 10s; !connecting();)
    {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the worker did not look the connection up";
        std::this_thread::sleep_for(5ms);
    }
    const Invocation lookup = *connecting();

    // Taken after both, answered before either.
    Ice::ObjectPrx hello = client.proxy(server.proxy());
    std::vector<Ice::Byte> out;
    bounded("a call to another server", [&] { hello->ice_invoke("healthy", Ice::Normal, std::vector<Ice::Byte>(), out); });
    EXPECT_FALSE(running->isCompleted());
    EXPECT_FALSE(queued->isCompleted());

    client.destroyRouter();
    EXPECT_FALSE(connecting()->ended) << "the connect ended: the destroy proves nothing";
    EXPECT_TRUE(waitGone(lookup.tid)) << "the worker thread lives on";

    std::string what;
    EXPECT_TRUE(failed(stuck, running, what));
    EXPECT_EQ("::Ice::UnknownLocalException", what);
    EXPECT_TRUE(failed(stuck, queued, what));
    EXPECT_EQ("::Ice::UnknownLocalException", what);

    // After destroy: answered with a failure, never sent.
    Ice::AsyncResultPtr late = hello->begin_ice_invoke("late", Ice::Normal, std::vector<Ice::Byte>());
    bounded("the answer after destroy", [&] { late->waitForCompleted(); });
    EXPECT_TRUE(failed(hello, late, what));
    EXPECT_EQ("::Ice::UnknownLocalException", what);

    for(const Invocation& i : log->all())
    {
        EXPECT_FALSE(!i.routed && (i.operation == "queued" || i.operation == "late")) << i.operation << " was sent";
    }
    EXPECT_EQ(1u, server.count());
    // ~RoutedClient: the communicator's destroy must return.
}

TEST(RouterLifecycle, CommunicatorDestroyReturnsWithRequestsStillQueued)
{
    BlackHole hole;
    Ice::PropertyDict properties;
    properties["Ice.Override.ConnectTimeout"] = "1000";
    properties["Ice.RetryIntervals"] = "-1";
    RoutedClient client(properties);
    Ice::ObjectPrx stuck = client.proxy("stuck:tcp -h 127.0.0.1 -p " + std::to_string(hole.port()));
    std::vector<Ice::AsyncResultPtr> pending;
    for(int i = 0; i < 20; ++i)
    {
        pending.push_back(
            stuck->begin_ice_invoke("sayHello", Ice::Idempotent, std::vector<Ice::Byte>(), onewayContext()));
    }
    std::this_thread::sleep_for(100ms);
    client.destroyRouter();
    for(const Ice::AsyncResultPtr& r : pending)
    {
        std::string what;
        EXPECT_TRUE(failed(stuck, r, what));
    }
}

// The router makes the communicator, so no adapter can take the name
// "forward" before it; a failure of the activation is what remains.
TEST(RouterLifecycle, FailedActivationLeavesNothingBehind)
{
    // Activation registers the adapter with a locator nobody answers for.
    const RefusedPort refused;
    const int port = refused.port();
    Ice::PropertyDict properties;
    properties["Ice.Default.Locator"] = "Locator:tcp -h 127.0.0.1 -p " + std::to_string(port);
    properties["forward.AdapterId"] = "forward";
    properties["Ice.RetryIntervals"] = "-1";
    // A sanitizer starts a thread of its own with the process's first one.
    std::thread([] {}).join();
    const std::set<pid_t> before = tasks();

    EXPECT_THROW(InProcessRouter router(quietInitData(properties)), Ice::Exception);

    // The communicator it made is destroyed again: the worker, the door
    // keeper and the middleware's threads are gone.
    EXPECT_EQ(std::set<pid_t>(), newTasks(before));
}

// The C++98 build moves too: the router moved from does nothing at its end,
// the one moved onto is torn down first, and the one that holds it last
// tears it down.
TEST(RouterLifecycle, AMovedRouterIsTornDownOnceByTheOneItWasMovedTo)
{
    RecordingServer server;
    std::unique_ptr<InProcessRouter> first(new InProcessRouter(quietInitData()));
    const Ice::CommunicatorPtr communicator = first->communicator();
    InProcessRouter moved(std::move(*first));
    EXPECT_FALSE(first->communicator());
    EXPECT_THROW(first->setOnewayFailureHandler(0), std::logic_error);
    first.reset();
    communicator->stringToProxy(server.proxy())->ice_ping();

    InProcessRouter other(quietInitData());
    const Ice::CommunicatorPtr otherCommunicator = other.communicator();
    other = std::move(moved);
    EXPECT_THROW(otherCommunicator->stringToProxy(server.proxy()), Ice::CommunicatorDestroyedException);
    communicator->stringToProxy(server.proxy())->ice_ping();
    other.teardown();
    EXPECT_THROW(communicator->stringToProxy(server.proxy()), Ice::CommunicatorDestroyedException);
}
