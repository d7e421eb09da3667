// What InProcessRouter::teardown does with the calls a program has sent,
// in either of Ice's mappings: those the router has taken, and those still
// on their way to it, are sent on in their order within the close bound;
// what cannot be is reported.

#include <CaseSupport.h>
#include <Net.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

struct TeardownCase
{
    const char* name;
    std::string calls; // 'o' a forwarded oneway, 't' a twoway, written before the next call
    bool blackHole;    // the target never accepts the connection
};

void
PrintTo(const TeardownCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<TeardownCase>&
teardownCases()
{
    static const std::vector<TeardownCase> cases = {
        {"Oneways", std::string(50, 'o'), false},
        {"TwowayOnewaysTwoway", "t" + std::string(20, 'o') + "t", false},
        {"OnewaysToABlackHole", std::string(10, 'o'), true},
        {"TwowayAndOnewaysToABlackHole", "t" + std::string(10, 'o'), true},
    };
    return cases;
}

std::string
teardownCaseName(const ::testing::TestParamInfo<TeardownCase>& info)
{
    return info.param.name;
}

// The bound of the black hole's cases, and one the others never reach: they
// end as soon as their calls are sent on.
const int shortBound = 500;
const int longBound = 20000;

// The names of the oneways among the calls sent, in order.
std::vector<std::string>
onewaysOf(const TeardownCase& k, const std::vector<std::string>& sent)
{
    std::vector<std::string> oneways;
    for(size_t i = 0; i < sent.size(); ++i)
    {
        if(k.calls[i] == 'o')
        {
            oneways.push_back(sent[i]);
        }
    }
    return oneways;
}

class RouterTeardown : public ::testing::TestWithParam<TeardownCase>
{
};

}

// The worker waits for the server's first answer while the calls behind
// its first one stay queued, until the teardown has begun.
TEST_P(RouterTeardown, SendsOnInOrderWhatTheProgramSentAndReportsTheOnewaysItCannot)
{
    const TeardownCase& k = GetParam();
    EchoServer server;
    BlackHole hole;
    const int bound = k.blackHole ? shortBound : longBound;
    RoutedCase client(Ice::PropertyDict{{"Ice.Override.CloseTimeout", std::to_string(bound)}});
    const Ice::ObjectPrxPtr target =
        client.proxy(k.blackHole ? "hole:tcp -h 127.0.0.1 -p " + std::to_string(hole.port()) : server.proxy());

    server.hold();
    const auto twoways = send(target, k.calls, "c", true);
    std::vector<std::string> sent;
    for(size_t i = 0; i < k.calls.size(); ++i)
    {
        sent.push_back("c" + std::to_string(i));
    }
    const auto start = std::chrono::steady_clock::now();
    std::thread teardown([&] { client.teardown(); });
    const bool begun = client.waitTeardownBegun();
    server.activate();
    teardown.join();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(begun) << "the teardown did not wait for the loopback connection";

    const std::vector<std::string> reports = client.onewayFailures().all();
    if(k.blackHole)
    {
        EXPECT_LT(took, std::chrono::milliseconds(shortBound) + 5s) << "the close bound did not hold";
        // Each oneway, in order; the twoway's caller hears of its own.
        const std::vector<std::string> oneways = onewaysOf(k, sent);
        ASSERT_EQ(oneways.size(), reports.size());
        for(size_t i = 0; i < oneways.size(); ++i)
        {
            EXPECT_EQ(0u, reports[i].find(oneways[i] + ": " + teardownFailure + ": ")) << reports[i];
            EXPECT_EQ(std::string::npos, reports[i].find("forward/src")) << reports[i];
        }
        for(const auto& twoway : twoways)
        {
            EXPECT_TRUE(twoway->endsWithLocalException());
        }
    }
    else
    {
        EXPECT_EQ(sent, server.operations());
        EXPECT_EQ(std::vector<std::string>(), reports);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, RouterTeardown, ::testing::ValuesIn(teardownCases()), teardownCaseName);
