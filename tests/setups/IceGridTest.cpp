// The IceGrid set-up: icegridregistry with examples/icegrid-registry.config,
// the bundled server registering its adapter with icegrid-server.config,
// and the client locating it with icegrid.config (by adapter id) or
// icegrid-wellknown.config (by the object's identity alone).

#include <Setups.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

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
                               "The server \u201chello\u201d is not registered with the locator (IceGrid).\n\n"
                               "src/Ice/LocatorInfo.cpp"}),
    [](const ::testing::TestParamInfo<GridCase>& info) { return std::string(info.param.name); });

// Two bundled servers registered by icegrid-replica-server.config as members
// of one replica group, and the client naming the group with
// icegrid-replicas.config.
TEST(IceGridReplicas, AKilledReplicaIsReplacedByTheOther)
{
    Registry registry;
    const std::string serverConfig = registry.pointedAt(example("icegrid-replica-server.config"));
    ScratchDir dirs[2];
    // The second member is started as the example's comment says.
    BundledServer first(dirs[0], serverConfig);
    BundledServer second(dirs[1], serverConfig, {"--Hello.AdapterId=HelloAdapter2"});
    BundledServer* replicas[] = {&first, &second};
    for(BundledServer* replica : replicas)
    {
        ASSERT_NE(std::string::npos, replica->proxy().find("@ HelloGroup")) << replica->proxy();
    }

    ClientSetup setup(registry.pointedAt(example("icegrid-replicas.config")));
    setup.drive = [&](QDialog* dlg) {
        auto total = [&] { return first.hellos() + second.hellos(); };
        click(dlg, "Hello");
        ASSERT_TRUE(waitUntil([&] { return total() == 1; }, 30s)) << first.output() << second.output();
        BundledServer& reached = first.hellos() == 1 ? first : second;
        BundledServer& survivor = &reached == &first ? second : first;
        // Killed with its reply delivered, the first call is not retried on
        // the survivor.
        ASSERT_TRUE(waitForReplies(30s));
        reached.kill();
        click(dlg, "Hello");
        EXPECT_TRUE(waitUntil([&] { return survivor.hellos() == 1; }, 30s)) << survivor.output();

        click(dlg, "Send Oneway");
        EXPECT_TRUE(waitUntil([&] { return survivor.hellos() >= 4; }, 30s)) << survivor.output();
        click(dlg, "Send Oneway");
        // A failure of the last calls would show in a box at this click.
        const int before = survivor.hellos();
        click(dlg, "Hello");
        EXPECT_TRUE(waitUntil([&] { return survivor.hellos() > before; }, 30s)) << survivor.output();
        pump(200ms);
    };
    ClientRun run = runClientWith(setup);

    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(run.dialogShown);
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front().title.toStdString() << ": "
                                   << run.boxes.front().text.toStdString();
}
