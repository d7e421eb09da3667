// The client's example configurations stand in for client/config, so they
// keep its bounds on dead and silent servers.

#include <CaseName.h>
#include <Setups.h>

#include <Ice/Ice.h>

#include <gtest/gtest.h>


namespace
{

class Examples : public ::testing::TestWithParam<const char*>
{
};

}

TEST_P(Examples, KeepTheTimeOutsOfClientConfig)
{
    Ice::PropertiesPtr base = Ice::createProperties();
    base->load(HELLO_SOURCE_DIR "/client/config");
    // Takes every property that begins with "Ice.", so one added to client/config later is
    // required of the examples without a change here.
    const Ice::PropertyDict timeOuts = base->getPropertiesForPrefix("Ice.");
    // With nothing loaded the loop would compare nothing and the test would pass.
    ASSERT_FALSE(timeOuts.empty());
    for(const auto& p : timeOuts)
    {
        EXPECT_EQ(p.second, exampleProperty(GetParam(), p.first)) << p.first;
    }
}

INSTANTIATE_TEST_SUITE_P(Setups, Examples,
                         ::testing::Values("tls.config", "icegrid.config", "icegrid-wellknown.config", "icegrid-replicas.config",
                                           "glacier2.config", "glacier2-tls.config"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return camelCase(info.param); });
