// A target placed at the C++11 build's router itself (the C++98 build's
// tests go through the other ways a target can point there).

#include <CaseSupport.h>

#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

using namespace std::chrono_literals;
using namespace IceForward;

namespace
{

// A locator that answers every adapter id and identity with one proxy.
class LocatorI : public Ice::Locator
{
public:
    void answer(const std::shared_ptr<Ice::ObjectPrx>& answer)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _answer = answer;
    }

    void findObjectByIdAsync(Ice::Identity, std::function<void(const std::shared_ptr<Ice::ObjectPrx>&)> response,
                             std::function<void(std::exception_ptr)>, const Ice::Current&) const override
    {
        response(answer());
    }
    void findAdapterByIdAsync(std::string, std::function<void(const std::shared_ptr<Ice::ObjectPrx>&)> response,
                              std::function<void(std::exception_ptr)>, const Ice::Current&) const override
    {
        response(answer());
    }
    std::shared_ptr<Ice::LocatorRegistryPrx> getRegistry(const Ice::Current&) const override { return nullptr; }

private:
    std::shared_ptr<Ice::ObjectPrx> answer() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _answer;
    }

    mutable std::mutex _mutex;
    std::shared_ptr<Ice::ObjectPrx> _answer;
};

}

// The configured locator places a target at the router's own port: each
// call fails at once saying so, and nothing loops.
TEST(OwnRouter, ATargetPlacedAtTheRouterItselfFailsAtOnce)
{
    Ice::CommunicatorHolder locatorSide(caseInitData());
    auto adapter = locatorSide->createObjectAdapterWithEndpoints("Locator", "tcp -h 127.0.0.1");
    auto locator = std::make_shared<LocatorI>();
    auto locatorProxy = adapter->add(locator, Ice::stringToIdentity("locator"));
    adapter->activate();

    InProcessRouter router(caseInitData({{"Ice.Default.Locator", locatorProxy->ice_toString()}}));
    const Ice::CommunicatorPtr communicator = router.communicator();
    locator->answer(locatorSide->stringToProxy(
        "anything:" + communicator->getDefaultRouter()->ice_getEndpoints().front()->toString()));
    auto looped = communicator->stringToProxy("looped@HelloAdapter");
    for(int i = 0; i < 5; ++i)
    {
        auto call = std::async(std::launch::async, [&] { return failureOf([&] { looped->ice_ping(); }); });
        ASSERT_EQ(std::future_status::ready, call.wait_for(5s)) << "a call to the router itself went on";
        const std::string failure = call.get();
        EXPECT_NE(failure.find("is this client's own router"), std::string::npos) << failure;
    }
    const auto start = std::chrono::steady_clock::now();
    router.teardown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}
