// What InProcessRouter::teardown does with the calls still on their way to
// the router, in the C++98 build, whose adapter's dispatch can be held
// (TeardownCases.cpp has what both builds share).

#include <RecordingServer.h>
#include <Routed.h>

#include <gtest/gtest.h>

#include <thread>

namespace
{

std::vector<std::string>
operationsOf(const std::vector<Request>& requests)
{
    std::vector<std::string> operations;
    for(const Request& r : requests)
    {
        operations.push_back(r.operation);
    }
    return operations;
}

}

// The oneways are written to the loopback connection while the adapter's one
// dispatch thread is held: when the teardown begins, the router has not read
// them yet.
TEST(RouterTeardown, SendsOnTheOnewaysStillInTheLoopbackConnection)
{
    RecordingServer server;
    Ice::PropertyDict properties;
    // A bound the teardown never reaches: it ends as soon as the calls are sent on.
    properties["Ice.Override.CloseTimeout"] = "20000";
    IceUtil::Handle<HoldingLog> log = new HoldingLog;
    RoutedClient client(properties, log);
    const Ice::ObjectPrx target = client.proxy(server.proxy());

    const std::vector<std::string> sent = holdThenSendOneways(target, *log);
    ASSERT_FALSE(sent.empty()) << "the adapter's dispatch was not held";

    std::thread teardown([&] { client.teardown(); });
    // The teardown has begun once it asks the adapter whether it has read everything.
    const bool asked = log->waitFor("ice_ping", false);
    log->open();
    teardown.join();
    ASSERT_TRUE(asked) << "the teardown did not wait for the loopback connection";
    EXPECT_EQ(sent, operationsOf(server.requests()));
}
