// The memory of relayed failures: only the caller's own repeat of the very
// request that failed, on its connection and within the keep time, is
// answered from it; anything else is forwarded.

#include <RepeatedFailures.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace IceForward;

namespace
{

class RepeatedFailuresTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        communicator = Ice::initialize();
        adapter = communicator->createObjectAdapterWithEndpoints("server", "tcp -h 127.0.0.1");
        adapter->activate();
        target = adapter->createProxy(Ice::stringToIdentity("target"))->ice_collocationOptimized(false);
        // Two connections of the caller's to the router.
        first = target->ice_connectionId("first")->ice_getConnection();
        second = target->ice_connectionId("second")->ice_getConnection();
        ASSERT_NE(first, second);

        request.id = Ice::stringToIdentity("target");
        request.operation = "sayHello";
        request.mode = Ice::Idempotent;
        request.requestId = 1;
        request.con = first;
        params = {1, 2, 3};
    }

    void TearDown() override { communicator->destroy(); }

    Ice::CommunicatorPtr communicator;
    Ice::ObjectAdapterPtr adapter;
    Ice::ObjectPrx target;
    Ice::ConnectionPtr first;
    Ice::ConnectionPtr second;
    Ice::Current request;
    std::vector<Ice::Byte> params;
    const Ice::ConnectionRefusedException failure{__FILE__, __LINE__};
};

}

TEST_F(RepeatedFailuresTest, OnlyTheSameRequestOnItsConnectionIsAnsweredFromMemory)
{
    struct Case
    {
        const char* differs;
        std::function<void(Ice::Current&, std::vector<Ice::Byte>&)> change;
    };
    const Case cases[] = {
        {"nothing", [](Ice::Current&, std::vector<Ice::Byte>&) {}},
        {"parameters", [](Ice::Current&, std::vector<Ice::Byte>& p) { p.push_back(4); }},
        {"operation", [](Ice::Current& c, std::vector<Ice::Byte>&) { c.operation = "shutdown"; }},
        {"facet", [](Ice::Current& c, std::vector<Ice::Byte>&) { c.facet = "other"; }},
        {"context", [](Ice::Current& c, std::vector<Ice::Byte>&) { c.ctx["k"] = "v"; }},
        {"identity", [](Ice::Current& c, std::vector<Ice::Byte>&) { c.id = Ice::stringToIdentity("other"); }},
        {"connection", [this](Ice::Current& c, std::vector<Ice::Byte>&) { c.con = second; }},
    };
    for(const Case& c : cases)
    {
        RepeatedFailuresPtr failures = std::make_shared<RepeatedFailures>(1, std::chrono::seconds(60));
        failures->relayed(request, params, target, failure);
        Ice::Current repeat = request;
        std::vector<Ice::Byte> repeatParams = params;
        c.change(repeat, repeatParams);
        std::unique_ptr<Ice::Exception> answer = failures->repeated(repeat, repeatParams);
        if(std::string(c.differs) == "nothing")
        {
            ASSERT_TRUE(answer) << "the repeat was forwarded";
            EXPECT_NE(nullptr, dynamic_cast<Ice::ConnectionRefusedException*>(answer.get()));
            // The retries are used up: the program's own next call is forwarded.
            EXPECT_FALSE(failures->repeated(repeat, repeatParams)) << "a third identical request";
        }
        else
        {
            EXPECT_FALSE(answer) << "a request differing in its " << c.differs << " was answered from memory";
            // The request that failed is still remembered for its repeat.
            EXPECT_TRUE(failures->repeated(request, params)) << c.differs;
        }
    }
}

TEST_F(RepeatedFailuresTest, AFailureIsForgottenAfterItsKeepTime)
{
    const std::chrono::milliseconds keep(50);
    RepeatedFailuresPtr failures = std::make_shared<RepeatedFailures>(1, keep);
    const std::chrono::steady_clock::time_point relayedAt = std::chrono::steady_clock::now();
    failures->relayed(request, params, target, failure);
    // Waits for the keep time to have passed, the state this needs.
    while(std::chrono::steady_clock::now() <= relayedAt + keep)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(failures->repeated(request, params)) << "answered from memory after the keep time";
}
