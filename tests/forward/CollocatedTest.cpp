// The adapter "forward" serves requests that came over a connection of this
// process only: one dispatched in the process without any connection, as a
// collocation-optimized proxy would send it, is refused.

#include <RecordingServer.h>
#include <Routed.h>

#include <gtest/gtest.h>

namespace
{

// A proxy that goes straight to the adapter "forward", dispatched in this
// process without a connection.
Ice::ObjectPrx
collocated(const Ice::ObjectPrx& prx)
{
    return prx->ice_router(0)->ice_collocationOptimized(true);
}

void
expectRefused(const char* what, const std::function<void()>& call)
{
    SCOPED_TRACE(what);
    try
    {
        call();
        ADD_FAILURE() << "it was served";
    }
    catch(const Ice::UnknownLocalException& ex)
    {
        EXPECT_NE(std::string::npos, ex.unknown.find("SecurityException")) << ex.unknown;
    }
}

}

TEST(Collocated, CallWithoutConnectionIsRefusedAndNothingIsSent)
{
    RecordingServer server;
    RoutedClient client;
    Ice::ObjectPrx target = client.proxy(server.proxy());
    target->ice_ping(); // the router knows the target now
    ASSERT_EQ(1u, server.count());

    Ice::ObjectPrx forwarder = collocated(client.clientProxy());
    expectRefused("a request for the target", [&] { forwarder->ice_identity(target->ice_getIdentity())->ice_ping(); });
    expectRefused("one for the forwarder itself", [&] { forwarder->ice_ping(); });
    Ice::RouterPrx router = Ice::RouterPrx::uncheckedCast(collocated(client.routerProxy()));
    expectRefused("the router's operations", [&] {
        IceUtil::Optional<bool> hasRoutingTable;
        router->getClientProxy(hasRoutingTable);
    });

    // They were collocated, not sent over a connection.
    size_t collocatedCalls = 0;
    for(const Invocation& i : client.log->all())
    {
        collocatedCalls += i.collocated ? 1 : 0;
    }
    EXPECT_EQ(3u, collocatedCalls);
    EXPECT_EQ(1u, server.count());

    // The router still serves its own connections.
    target->ice_ping();
    EXPECT_EQ(2u, server.count());
}
