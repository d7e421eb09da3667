// The close bound of InProcessRouter::teardown holds for every connection the
// communicator opened, not only those to the routed targets: a locator whose
// end never takes part in the close is dropped by the bound too.

#include <Encapsulated.h>
#include <Net.h>
#include <RecordingServer.h>
#include <Routed.h>

#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>
#include <Ice/Locator.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace
{

// Ice alone would wait 60 s for such a peer, its endpoints' default time-out;
// the router's bound with no time-out set is 1 s.
const auto boundedWithin = 20s;

// Answers every adapter id with the target's proxy.
class LocatorI : public Ice::Locator
{
public:
    explicit LocatorI(const Ice::ObjectPrx& target) : _target(target) {}

    void findObjectById_async(const Ice::AMD_Locator_findObjectByIdPtr& cb, const Ice::Identity&,
                              const Ice::Current&) const override
    {
        cb->ice_response(_target);
    }

    void findAdapterById_async(const Ice::AMD_Locator_findAdapterByIdPtr& cb, const std::string&,
                               const Ice::Current&) const override
    {
        cb->ice_response(_target);
    }

    Ice::LocatorRegistryPrx getRegistry(const Ice::Current&) const override { return 0; }

private:
    const Ice::ObjectPrx _target;
};

// A real locator on 127.0.0.1, on a communicator and adapter of its own.
class LocatorServer
{
public:
    explicit LocatorServer(const std::string& target) : _communicator(quietCommunicator())
    {
        _adapter = _communicator->createObjectAdapterWithEndpoints("Locator", "tcp -h 127.0.0.1");
        _proxy = _adapter->add(new LocatorI(_communicator->stringToProxy(target)),
                               Ice::stringToIdentity("Grid/Locator"));
        _adapter->activate();
    }
    ~LocatorServer() { _communicator->destroy(); }

    std::string proxy() const { return _proxy->ice_toString(); }
    // Its adapter reads nothing more, on any connection, the close included.
    void hold() { _adapter->hold(); }
    void activate() { _adapter->activate(); }

private:
    Ice::CommunicatorPtr _communicator;
    Ice::ObjectAdapterPtr _adapter;
    Ice::ObjectPrx _proxy;
};

// Tears the router down and says whether that ended within boundedWithin;
// release, called if it has not by then, lets the peer take part in the
// close so that the test ends anyway.
bool
tornDownWithin(InProcessRouter& router, const std::function<void()>& release)
{
    std::mutex mutex;
    std::condition_variable cond;
    bool returned = false;
    bool released = false;
    std::thread releaser([&] {
        std::unique_lock<std::mutex> lock(mutex);
        released = !cond.wait_for(lock, boundedWithin, [&] { return returned; });
        if(released)
        {
            release();
        }
    });
    bounded("the teardown", [&] { router.teardown(); }, boundedWithin + 80s);
    {
        std::lock_guard<std::mutex> lock(mutex);
        returned = true;
    }
    cond.notify_all();
    releaser.join();
    return !released;
}

}

// The lookup is still unanswered when the teardown comes: the locator's
// connection is up, the request written, and the peer never reads.
TEST(ConnectionsAtExit, ASilentLocatorIsDroppedAtTheBound)
{
    std::unique_ptr<SilentPeer> locator(new SilentPeer(true));
    InProcessRouter router(quietInitData(
        {{"Ice.Default.Locator", "Grid/Locator:tcp -h 127.0.0.1 -p " + std::to_string(locator->port())}}));
    router.communicator()->stringToProxy("hello@HelloAdapter")->begin_ice_invoke("sayHello", Ice::Normal,
                                                                                 encapsulated());
    bounded("the lookup's request", [&] {
        while(locator->unread() == 0)
        {
            std::this_thread::sleep_for(1ms);
        }
    });

    EXPECT_TRUE(tornDownWithin(router, [&] { locator.reset(); }))
        << "the teardown waited for the locator's connection beyond the bound";
}

// The locator answered and the call was forwarded; then the locator's
// adapter stops reading, as a server whose threads are all busy does.
TEST(ConnectionsAtExit, ALocatorThatStoppedReadingIsDroppedAtTheBound)
{
    RecordingServer server;
    LocatorServer locator(server.proxy());
    InProcessRouter router(quietInitData({{"Ice.Default.Locator", locator.proxy()}}));
    std::vector<Ice::Byte> out;
    bounded("the located call", [&] {
        EXPECT_TRUE(router.communicator()->stringToProxy("hello@HelloAdapter")
                        ->ice_invoke("sayHello", Ice::Normal, encapsulated(), out));
    });
    ASSERT_EQ(1u, server.count());
    locator.hold();

    EXPECT_TRUE(tornDownWithin(router, [&] { locator.activate(); }))
        << "the teardown waited for the locator's connection beyond the bound";
}
