#include <Client.h>
#include <Gui.h>
#include <RecordingServer.h>

#include <QDialog>
#include <QPushButton>

#include <gtest/gtest.h>

TEST(Smoke, HelloClickReachesServerThroughRouter)
{
    RecordingServer server;
    ScratchDir dir;
    dir.write("config", "Hello.Proxy=" + server.proxy() + "\n");
    dir.enter();

    BoxWatcher watcher;
    bool sent = false;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(waitUntil([] { return findHelloDialog() != nullptr; }));
        QDialog* dlg = findHelloDialog();
        findButton(dlg, "Hello")->click();
        sent = waitUntil([&] { return server.count() >= 1; });
        dlg->close();
    });
    char arg0[] = "hello_client";
    char* argv[] = {arg0, nullptr};
    int argc = 1;
    EXPECT_EQ(0, runClient(argc, argv));
    EXPECT_TRUE(sent);
    EXPECT_TRUE(watcher.boxes.empty());
    ASSERT_EQ(1u, server.count());
    EXPECT_EQ("sayHello", server.requests()[0].operation);
}
