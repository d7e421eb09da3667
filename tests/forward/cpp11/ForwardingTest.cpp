// The forwarding path of the C++11 build (libIceForward++11) through its
// public interface: the dispatch and the forwarding with the asynchronous
// dynamic invocation, the typed proxies, the oneway send and the failure
// relayed once.

#include <CaseSupport.h>
#include <Encapsulated.h>
#include <Net.h>
#include <Stock.h>

#include <IceForward/Forwarding.h>
#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <gtest/gtest.h>

#include <future>
#include <tuple>

using namespace IceForward;

namespace
{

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

}

TEST(Forwarding, TwowaysComeBackByteForByteWithTheirResultsAndUserExceptions)
{
    EchoServer server;
    server.add(std::make_shared<StoreI>(), "store");
    InProcessRouter router(caseInitData());
    const Ice::CommunicatorPtr communicator = router.communicator();
    ASSERT_TRUE(communicator->getDefaultRouter());

    auto echo = communicator->stringToProxy(server.proxy());
    const std::vector<Ice::Byte> in = encapsulated(std::string("bytes as they are"));
    auto reply = echo->ice_invokeAsync("anything", Ice::OperationMode::Idempotent, in, {{"k", "v"}});
    ASSERT_EQ(reply.wait_for(caseAnswerTime), std::future_status::ready);
    Ice::Object::Ice_invokeResult result = reply.get();
    EXPECT_TRUE(result.returnValue);
    EXPECT_EQ(result.outParams, in);
    const std::vector<Seen> seen = server.waitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].operation, "anything");
    EXPECT_FALSE(seen[0].oneway);
    EXPECT_EQ(seen[0].ctx, (Ice::Context{{"k", "v"}}));
    EXPECT_EQ(seen[0].inParams, in);

    auto store = Ice::uncheckedCast<Stock::StorePrx>(communicator->stringToProxy(server.proxy("store")));
    std::promise<std::tuple<int, Stock::Lines, Ice::optional<std::string>>> reserved;
    store->reserveAsync(
        "bolts", 21, std::string("urgent"),
        [&reserved](int r, Stock::Lines held, Ice::optional<std::string> receipt) {
            reserved.set_value(std::make_tuple(r, held, receipt));
        },
        [&reserved](std::exception_ptr failure) { reserved.set_exception(failure); });
    auto answer = reserved.get_future();
    ASSERT_EQ(answer.wait_for(caseAnswerTime), std::future_status::ready);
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

TEST(Forwarding, OnewayForwardedAndAPlainOnewayAreSentOnOneway)
{
    EchoServer server;
    InProcessRouter router(caseInitData());
    const Ice::CommunicatorPtr communicator = router.communicator();
    auto echo = communicator->stringToProxy(server.proxy());
    const std::vector<Ice::Byte> in = encapsulated(std::string("x"));
    std::vector<Ice::Byte> out;

    auto forwardedOneway = onewayForwarded(echo);
    EXPECT_TRUE(forwardedOneway->ice_isOneway());
    forwardedOneway->ice_invoke("first", Ice::OperationMode::Normal, in, out);
    echo->ice_oneway()->ice_invoke("second", Ice::OperationMode::Normal, in, out);
    // Typed: the template keeps the proxy's type.
    std::shared_ptr<Stock::StorePrx> store =
        onewayForwarded(Ice::uncheckedCast<Stock::StorePrx>(communicator->stringToProxy(server.proxy())));
    store->restock("third", 1);
    echo->ice_invoke("last", Ice::OperationMode::Normal, in, out); // the worker keeps the order

    const std::vector<Seen> seen = server.waitFor(4);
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

TEST(Forwarding, AFailureIsRelayedOnceAndAFailedOnewayReported)
{
    ResettingPeer peer;
    Lines reported; // outlives the router, which reports to it
    InProcessRouter router(caseInitData({{"Ice.RetryIntervals", "0"}}));
    const Ice::CommunicatorPtr communicator = router.communicator();
    router.setOnewayFailureHandler(
        [&reported](const std::shared_ptr<Ice::ObjectPrx>& target, const std::string& operation,
                    std::exception_ptr failure) {
            reported.add(target->ice_toString() + " " + operation + " " + failureText(failure));
        });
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
        ->ice_invoke("dropped", Ice::OperationMode::Normal, encapsulated(std::string("x")), out);
    const std::vector<std::string> reports = reported.waitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("refused ", 0), 0u) << reports[0];
    EXPECT_NE(reports[0].find(" dropped ::Ice::ConnectionRefusedException"), std::string::npos) << reports[0];
    router.teardown();
}
