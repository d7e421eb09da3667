// The C++11 build's upstream Glacier2 session behind a real glacier2router:
// opened with the provider's credentials, another asked for after each
// refusal, and ended at the teardown.

#include <CaseSupport.h>
#include <ExampleServices.h>

#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace IceForward;

namespace
{

struct SessionCase
{
    const char* name;
    std::vector<std::string> passwords; // given in turn, another after each refusal
    const char* failure;                // empty: the call goes through
    size_t refusals;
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
    Glacier2Router glacier2(example("glacier2-router.config"), writeGlacier2Passwords);
    EchoServer server;
    // Read once the worker is done with them, after the teardown.
    size_t taken = 0;
    std::vector<std::string> refusals;
    InProcessRouter router(
        caseInitData({{"Ice.Default.Router",
                       "DemoGlacier2/router:tcp -h 127.0.0.1 -p " + std::to_string(glacier2.port())}}),
        [&](std::string& u, std::string& p) {
            u = glacier2User;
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

    auto echo = router.communicator()->stringToProxy(server.proxy());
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

INSTANTIATE_TEST_SUITE_P(Passwords, Glacier2Session,
                         ::testing::Values(SessionCase{"RightPassword", {glacier2Password}, "", 0},
                                           SessionCase{"WrongPassword", {"wrong"}, "Glacier2 refused the session", 1},
                                           SessionCase{"RightAfterARefusal", {"wrong", glacier2Password}, "", 1}),
                         [](const ::testing::TestParamInfo<SessionCase>& info) { return info.param.name; });
