/*
 * Starts the client with a configuration naming a recording server, clicks Hello in its dialog and
 * checks that one sayHello request arrives, with no box shown and exit status 0.
 */
#include <ClientRun.h>
#include <RecordingServer.h>

#include <QDialog>

#include <gtest/gtest.h>

TEST(Smoke, HelloClickReachesServerThroughRouter)
{
    RecordingServer server;
    bool sent = false;
    ClientRun run = runClientWith(ClientSetup("Hello.Proxy=" + server.proxy() + "\n", [&](QDialog* dlg) {
        click(dlg, "Hello");
        sent = waitUntil([&] { return server.count() >= 1; });
    }));
    EXPECT_TRUE(run.dialogShown);
    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(sent);
    EXPECT_TRUE(run.boxes.empty());
    ASSERT_EQ(1u, server.count());
    EXPECT_EQ("sayHello", server.requests()[0].operation);
}
