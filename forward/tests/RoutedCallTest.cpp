// The library through its public headers only, as a program linking it does,
// in the mapping it is compiled for: calls to a real server on 127.0.0.1 go
// through the router, oneways and twoways, and a failure keeps its type.
// Needs nothing but Ice and GoogleTest, so the library's build of its own
// runs it, and so does a build against an installation.

#include <IceForward/Config.h>
#include <IceForward/Failures.h>
#include <IceForward/Forwarding.h>
#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// A hang fails the test instead of stopping the run.
const std::chrono::seconds patience(30);

#ifdef ICE_CPP11_MAPPING
using Bytes = std::vector<Ice::Byte>;
const Ice::OperationMode normal = Ice::OperationMode::Normal;
#else
using Bytes = const std::vector<Ice::Byte>&;
const Ice::OperationMode normal = Ice::Normal;
#endif

// Answers every request with an empty reply and keeps the operations'
// names in the order they arrived.
class RecordingI : public Ice::Blobject
{
public:
    bool ice_invoke(Bytes, std::vector<Ice::Byte>& out, const Ice::Current& current) override
    {
        out.clear();
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _operations.push_back(current.operation);
        }
        _arrived.notify_all();
        return true;
    }

    // The operations of the first count requests, once they have arrived
    // (fewer if they do not within the patience).
    std::vector<std::string> waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _arrived.wait_for(lock, patience, [&] { return _operations.size() >= count; });
        return _operations;
    }

private:
    std::mutex _mutex;
    std::condition_variable _arrived;
    std::vector<std::string> _operations;
};
ICE_DEFINE_PTR(RecordingIPtr, RecordingI);

// A real server: its own communicator, an adapter on 127.0.0.1, the servant.
class Server
{
public:
    Server() :
        _communicator(Ice::initialize()),
        _adapter(_communicator->createObjectAdapterWithEndpoints("server", "tcp -h 127.0.0.1")),
        _servant(ICE_MAKE_SHARED(RecordingI))
    {
        _adapter->add(_servant, Ice::stringToIdentity("counting"));
        _adapter->activate();
    }

    ~Server()
    {
        _communicator->destroy();
    }

    std::string proxy() const
    {
        return _communicator->proxyToString(_adapter->createProxy(Ice::stringToIdentity("counting")));
    }

    int port() const
    {
        return ICE_DYNAMIC_CAST(Ice::TCPEndpointInfo, _adapter->getEndpoints().at(0)->getInfo())->port;
    }

    RecordingI& servant()
    {
        return *_servant;
    }

private:
    Ice::CommunicatorPtr _communicator;
    Ice::ObjectAdapterPtr _adapter;
    RecordingIPtr _servant;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusedPort
{
public:
    RefusedPort() : _fd(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if(_fd < 0 || bind(_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
           getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            throw std::runtime_error("no port to refuse connections on");
        }
        _port = ntohs(address.sin_port);
    }

    ~RefusedPort()
    {
        close(_fd);
    }

    int port() const
    {
        return _port;
    }

private:
    int _fd;
    int _port = 0;
};

void
invoke(const Ice::ObjectPrxPtr& proxy, const std::string& operation)
{
    std::vector<Ice::Byte> out;
    proxy->ice_invoke(operation, normal, std::vector<Ice::Byte>(), out);
}

// Inside a catch block: throws the original of the failure being handled.
[[noreturn]] void
rethrowOriginalOfCurrent()
{
#ifdef ICE_CPP11_MAPPING
    IceForward::rethrowOriginal(std::current_exception());
#else
    try
    {
        throw;
    }
    catch(const Ice::Exception& failure)
    {
        IceForward::rethrowOriginal(failure);
    }
#endif
}

}

TEST(RoutedCall, TwowayReachesTheServerOverTheRoutersConnection)
{
    Server server;
    IceForward::InProcessRouter router;
    const Ice::ObjectPrxPtr proxy = router.communicator()->stringToProxy(server.proxy());

    ASSERT_NO_THROW(invoke(proxy, "twoway"));
    EXPECT_EQ(std::vector<std::string>{"twoway"}, server.servant().waitFor(1));

    // The calling side's connection leads to the router's loopback adapter,
    // not to the server.
    const auto info = ICE_DYNAMIC_CAST(Ice::TCPConnectionInfo, proxy->ice_getConnection()->getInfo());
    ASSERT_TRUE(info);
    EXPECT_EQ("127.0.0.1", info->remoteAddress);
    EXPECT_NE(server.port(), info->remotePort);
    router.teardown();
}

TEST(RoutedCall, ForwardedOnewaysSentBeforeTheTeardownArriveInTheirOrder)
{
    Server server;
    {
        IceForward::InProcessRouter router;
        const Ice::ObjectPrxPtr oneway =
            IceForward::onewayForwarded(router.communicator()->stringToProxy(server.proxy()));
        for(const char* operation : {"first", "second", "third"})
        {
            invoke(oneway, operation);
        }
        router.teardown();
    }
    EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), server.servant().waitFor(3));
}

TEST(RoutedCall, AFailureToReachTheServerComesBackAsTheOriginal)
{
    RefusedPort refused;
    IceForward::InProcessRouter router;
    const Ice::ObjectPrxPtr proxy =
        router.communicator()->stringToProxy("counting:tcp -h 127.0.0.1 -p " + std::to_string(refused.port()));
    try
    {
        invoke(proxy, "twoway");
        FAIL() << "the call to a refused port succeeded";
    }
    catch(const Ice::UnknownLocalException&)
    {
        EXPECT_THROW(rethrowOriginalOfCurrent(), Ice::ConnectionRefusedException);
    }
    router.teardown();
}

TEST(RoutedCall, TheLibraryRunIsTheVersionOfItsHeaders)
{
    EXPECT_EQ(std::string(ICEFORWARD_VERSION), IceForward::version());
}
