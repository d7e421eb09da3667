#include <CallMeasures.h>
#include <ClientConfig.h>
#include <Format.h>
#include <HeadOfLineItem.h>
#include <Net.h>
#include <Options.h>
#include <Process.h>
#include <Results.h>

#include <Hello.h>
#include <IceForward/Forwarding.h>
#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <algorithm>
#include <iostream>
#include <memory>

namespace
{

// What is outstanding to the black hole while the healthy server is timed.
struct Behind
{
    const char* name;
    int twoways;
    int oneways;
};

const Behind behinds[] = {{"a twoway", 1, 0}, {"ten oneways", 0, 10}};

struct Figures
{
    double median = 0, slowest = 0; // us
    bool outstanding = true;        // the black hole's calls were still outstanding at the end
};

// The healthy server's twoways, one at a time, while behind's calls to the black hole are outstanding.
Figures
measure(bool routed, int serverPort, const Behind& behind)
{
    BlackHole hole;
    Ice::InitializationData init;
    init.properties = clientProperties(serverPort);
    std::unique_ptr<IceForward::InProcessRouter> router;
    Ice::CommunicatorPtr communicator;
    if(routed)
    {
        router.reset(new IceForward::InProcessRouter(init));
        communicator = router->communicator();
    }
    else
    {
        communicator = Ice::initialize(init);
    }
    Figures f;
    {
        Demo::HelloPrx healthy =
            Demo::HelloPrx::uncheckedCast(communicator->stringToProxy(init.properties->getProperty("Hello.Proxy")));
        Demo::HelloPrx dead = Demo::HelloPrx::uncheckedCast(
            communicator->stringToProxy("dead:tcp -h 127.0.0.1 -p " + std::to_string(hole.port())));
        healthy->sayHello(0); // connected
        std::vector<Ice::AsyncResultPtr> pending;
        for(int i = 0; i < behind.twoways; ++i)
        {
            pending.push_back(dead->begin_sayHello(0));
        }
        Demo::HelloPrx deadOneway =
            routed ? IceForward::onewayForwarded(dead) : Demo::HelloPrx::uncheckedCast(dead->ice_oneway());
        for(int i = 0; i < behind.oneways; ++i)
        {
            pending.push_back(deadOneway->begin_sayHello(0));
        }
        const int calls = options.smoke ? 20 : 1000;
        std::vector<double> us;
        const long long limit = nowNs() + 60LL * 1000000000LL;
        for(int i = 0; i < calls && nowNs() < limit; ++i)
        {
            const long long t0 = nowNs();
            healthy->sayHello(0);
            us.push_back(static_cast<double>(nowNs() - t0) / 1000.0);
        }
        std::sort(us.begin(), us.end());
        f.median = percentile(us, 0.5);
        f.slowest = us.empty() ? 0 : us.back();
        if(routed)
        {
            // A twoway's end is its own; a forwarded oneway returned when the router took it.
            f.outstanding = behind.twoways == 0 || !pending.front()->isCompleted();
        }
        else
        {
            f.outstanding = std::none_of(pending.begin(), pending.end(),
                                         [](const Ice::AsyncResultPtr& r) { return r->isCompleted(); });
        }
    }
    if(router)
    {
        router->teardown();
    }
    else
    {
        communicator->destroy();
    }
    return f;
}

}

void
runHeadOfLineItem(int serverPort, std::vector<Row>& rows)
{
    std::cerr << "item 7: a healthy server's twoways behind a black hole's calls" << std::endl;
    for(const Behind& behind : behinds)
    {
        const Figures r = measure(true, serverPort, behind);
        const Figures d = measure(false, serverPort, behind);
        std::cerr << "  behind " << behind.name << ": router " << fmt(r.median) << "/" << fmt(r.slowest)
                  << " us, direct " << fmt(d.median) << "/" << fmt(d.slowest) << " us"
                  << (r.outstanding && d.outstanding ? "" : " (the black hole's calls ended meanwhile)") << std::endl;
        const std::string what = std::string("healthy server's twoway behind ") + behind.name + " to a black hole";
        rows.push_back({"7", what + ", median us", fmt(r.median), "direct " + fmt(d.median), fmt(r.median / d.median, 2),
                        "<= 2.0", yes(r.median <= 2.0 * d.median)});
        rows.push_back({"7", what + ", slowest us", fmt(r.slowest), "direct " + fmt(d.slowest),
                        fmt(r.slowest / d.slowest, 2), "<= 2 x direct + 50 ms",
                        yes(r.slowest <= 2.0 * d.slowest + 50000.0)});
    }
}
