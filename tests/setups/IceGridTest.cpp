// The IceGrid set-up: icegridregistry with examples/icegrid-registry.config,
// the bundled server registering its adapter with icegrid-server.config,
// and the client locating it with icegrid.config (by adapter id) or
// icegrid-wellknown.config (by the object's identity alone).

#include <Setups.h>

#include <gtest/gtest.h>

namespace
{

struct GridCase
{
    const char* name;
    const char* clientConfig;
    // icegridadmin commands run before the client starts.
    const char* admin;
    // In the "Error" box; none: Hello reaches the server.
    const char* failure;
};

void
PrintTo(const GridCase& c, std::ostream* os)
{
    *os << c.name;
}

class IceGrid : public ::testing::TestWithParam<GridCase>
{
};

}

TEST_P(IceGrid, HelloThroughTheRouter)
{
    const GridCase& c = GetParam();
    Registry registry;
    ScratchDir serverDir;
    BundledServer server(serverDir, registry.pointedAt(example("icegrid-server.config")));
    ASSERT_NE(std::string::npos, server.proxy().find("@ HelloAdapter")) << server.proxy();
    const std::string config = registry.pointedAt(example(c.clientConfig));
    if(*c.admin)
    {
        icegridadmin(config, c.admin);
    }

    checkHello(ClientSetup(config), server, c.failure);
}

INSTANTIATE_TEST_SUITE_P(
    Setups, IceGrid,
    ::testing::Values(GridCase{"ByAdapterId", "icegrid.config", "", ""},
                      GridCase{"WellKnownObject", "icegrid-wellknown.config",
                               "object add \"hello@HelloAdapter\" ::Demo::Hello", ""},
                      // Not registered: the registry's answer comes back as a box.
                      GridCase{"WellKnownObjectNotRegistered", "icegrid-wellknown.config", "",
                               "no object with id `hello' is registered"}),
    [](const ::testing::TestParamInfo<GridCase>& info) { return std::string(info.param.name); });
