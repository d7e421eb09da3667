// Who the C++11 build's router serves: its own caller, and not another
// communicator of the same process, whose connections were never reported
// to it.

#include <CaseSupport.h>

#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <gtest/gtest.h>

using namespace IceForward;

TEST(Admission, AnotherCommunicatorsConnectionIsRefused)
{
    EchoServer server;
    InProcessRouter router(caseInitData());
    const Ice::CommunicatorPtr communicator = router.communicator();
    communicator->stringToProxy(server.proxy())->ice_ping(); // the router's own caller is served

    // Another communicator of this very process: its sockets are this
    // process's, but its connections were never reported to the router.
    Ice::CommunicatorHolder other(caseInitData());
    auto intruder = other->stringToProxy(communicator->getDefaultRouter()->ice_toString());
    const std::string failure = failureOf([&] { intruder->ice_ping(); });
    EXPECT_NE(failure.find("no failure"), 0u);
    EXPECT_TRUE(failure.find("ObjectNotExistException") != std::string::npos ||
                failure.find("ConnectionLostException") != std::string::npos ||
                failure.find("SocketException") != std::string::npos)
        << failure;
    router.teardown();
}
