// The router carries any interface, not only Hello's: a Stock::Store of the
// tests' own, served by a real server on 127.0.0.1, called through the real
// router with the generated proxies and as raw requests.

#include <RecordingServer.h>
#include <Routed.h>
#include <Stock.h>

#include <IceForward/Forwarding.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace std::chrono_literals;

namespace
{

// What reached a servant.
struct Seen
{
    std::string operation;
    std::string facet;
    Ice::OperationMode mode;
    bool oneway;
};

class StoreI : public Stock::Store, public IceUtil::Monitor<IceUtil::Mutex>
{
public:
    explicit StoreI(const std::string& name) : _name(name) { _stock["apple"] = 3; }

    Ice::Int reserve(const std::string& item, Ice::Int count, const IceUtil::Optional<std::string>& note,
                     Stock::Lines& held, IceUtil::Optional<std::string>& receipt, const Ice::Current& current) override
    {
        Lock lock(*this);
        saw(current);
        Stock::Line line = {item, count};
        held.assign(1, line);
        if(note)
        {
            receipt = _name + ": " + item + " x" + std::to_string(count) + " (" + *note + ")";
        }
        std::map<std::string, Ice::Int>::const_iterator p = _stock.find(item);
        return p == _stock.end() ? 0 : p->second;
    }

    void take(const std::string& item, Ice::Int count, const Ice::Current& current) override
    {
        Lock lock(*this);
        saw(current);
        Ice::Int& left = _stock[item];
        if(count > left)
        {
            throw Stock::OutOfStock(_name + " has " + std::to_string(left) + " " + item, count - left);
        }
        left -= count;
    }

    Stock::Lines stocked(const Ice::Current& current) override
    {
        Lock lock(*this);
        saw(current);
        Stock::Lines lines;
        for(const auto& entry : _stock)
        {
            Stock::Line line = {entry.first, entry.second};
            lines.push_back(line);
        }
        return lines;
    }

    void restock(const std::string& item, Ice::Int count, const Ice::Current& current) override
    {
        Lock lock(*this);
        saw(current);
        _stock[item] += count;
    }

    std::vector<Seen> seen() const
    {
        Lock lock(*this);
        return _seen;
    }

    // Waits until n requests reached this servant.
    bool waitFor(size_t n) const
    {
        Lock lock(*this);
        const IceUtil::Time deadline =
            IceUtil::Time::now(IceUtil::Time::Monotonic) + IceUtil::Time::seconds(answerTime.count());
        while(_seen.size() < n)
        {
            const IceUtil::Time left = deadline - IceUtil::Time::now(IceUtil::Time::Monotonic);
            if(left <= IceUtil::Time() || !timedWait(left))
            {
                return _seen.size() >= n;
            }
        }
        return true;
    }

private:
    void saw(const Ice::Current& current)
    {
        _seen.push_back(Seen{current.operation, current.facet, current.mode, current.requestId == 0});
        notifyAll();
    }

    const std::string _name;
    std::map<std::string, Ice::Int> _stock;
    std::vector<Seen> _seen;
};
typedef IceUtil::Handle<StoreI> StoreIPtr;

// "store" on 127.0.0.1: the default facet "main", and the facet "archive".
class StoreServer
{
public:
    StoreServer() :
        main(new StoreI("main")),
        archive(new StoreI("archive")),
        _communicator(quietCommunicator())
    {
        Ice::ObjectAdapterPtr adapter = _communicator->createObjectAdapterWithEndpoints("Store", "tcp -h 127.0.0.1");
        Ice::ObjectPrx prx = adapter->add(main, Ice::stringToIdentity("store"));
        adapter->addFacet(archive, prx->ice_getIdentity(), "archive");
        adapter->activate();
        _proxy = _communicator->proxyToString(prx);
    }

    ~StoreServer() { _communicator->destroy(); }

    const std::string& proxy() const { return _proxy; }

    const StoreIPtr main;
    const StoreIPtr archive;

private:
    Ice::CommunicatorPtr _communicator;
    std::string _proxy;
};

class Generic : public ::testing::Test
{
protected:
    Stock::StorePrx routed() const { return Stock::StorePrx::uncheckedCast(client.proxy(server.proxy())); }

    // The caller's invocation went to the router, and the worker sent one of
    // its own to the server.
    void expectForwarded(const std::string& operation) const
    {
        EXPECT_FALSE(client.log->find(operation, true).empty()) << operation << " did not go to the router";
        EXPECT_FALSE(client.log->find(operation, false).empty()) << operation << " was not forwarded";
    }

    StoreServer server;
    RoutedClient client;
};

// The parameters of a request as the generated proxy writes them.
template<class Write>
std::vector<Ice::Byte>
params(const Ice::CommunicatorPtr& communicator, const Write& write)
{
    Ice::OutputStream out(communicator);
    out.startEncapsulation();
    write(out);
    out.endEncapsulation();
    std::vector<Ice::Byte> bytes;
    out.finished(bytes);
    return bytes;
}

}

// The same raw requests, sent straight to the server by a communicator
// without the router and then through the router, get the same bytes back.
TEST_F(Generic, ResultsAndExceptionsAreRelayedByteForByte)
{
    const Ice::CommunicatorPtr direct = quietCommunicator();
    struct Case
    {
        const char* name;
        const char* facet;
        const char* operation;
        Ice::OperationMode mode;
        std::vector<Ice::Byte> in;
        bool ok;
    };
    const Case cases[] = {
        {"reserve with the optionals", "", "reserve", Ice::Normal, params(direct, [](Ice::OutputStream& out) {
             out.write(std::string("apple"));
             out.write(Ice::Int(2));
             out.write(1, IceUtil::Optional<std::string>("a gift"));
         }), true},
        {"reserve without", "", "reserve", Ice::Normal, params(direct, [](Ice::OutputStream& out) {
             out.write(std::string("pear"));
             out.write(Ice::Int(7));
         }), true},
        {"a derived user exception", "", "take", Ice::Normal, params(direct, [](Ice::OutputStream& out) {
             out.write(std::string("apple"));
             out.write(Ice::Int(10));
         }), false},
        {"idempotent", "", "stocked", Ice::Idempotent, params(direct, [](Ice::OutputStream&) {}), true},
        {"another facet", "archive", "reserve", Ice::Normal, params(direct, [](Ice::OutputStream& out) {
             out.write(std::string("plum"));
             out.write(Ice::Int(1));
             out.write(1, IceUtil::Optional<std::string>("kept"));
         }), true},
    };

    for(const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        std::vector<Ice::Byte> expected;
        EXPECT_EQ(k.ok, direct->stringToProxy(server.proxy())->ice_facet(k.facet)->ice_invoke(k.operation, k.mode, k.in,
                                                                                             expected));
        std::vector<Ice::Byte> relayed;
        EXPECT_EQ(k.ok, client.proxy(server.proxy())->ice_facet(k.facet)->ice_invoke(k.operation, k.mode, k.in,
                                                                                      relayed));
        EXPECT_EQ(expected, relayed);
        expectForwarded(k.operation);
    }
    direct->destroy();
}

TEST_F(Generic, GeneratedProxyGetsItsResultsAndOutParameters)
{
    Stock::Lines held;
    IceUtil::Optional<std::string> receipt;
    EXPECT_EQ(3, routed()->reserve("apple", 2, std::string("a gift"), held, receipt));
    ASSERT_EQ(1u, held.size());
    EXPECT_EQ("apple", held[0].item);
    EXPECT_EQ(2, held[0].count);
    ASSERT_TRUE(receipt);
    EXPECT_EQ("main: apple x2 (a gift)", *receipt);

    // Optionals that are absent stay absent.
    EXPECT_EQ(0, routed()->reserve("pear", 1, IceUtil::None, held, receipt));
    EXPECT_FALSE(receipt);
    expectForwarded("reserve");
}

TEST_F(Generic, UserExceptionArrivesAsItsOwnType)
{
    try
    {
        routed()->take("apple", 10);
        ADD_FAILURE() << "take succeeded";
    }
    catch(const Stock::OutOfStock& ex)
    {
        EXPECT_EQ("main has 3 apple", ex.reason);
        EXPECT_EQ(7, ex.missing);
    }
    expectForwarded("take");
}

TEST_F(Generic, IdempotentOperationReachesTheServerAsIdempotent)
{
    Stock::Lines lines = routed()->stocked();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("apple", lines[0].item);

    std::vector<Seen> seen = server.main->seen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("stocked", seen[0].operation);
    EXPECT_EQ(Ice::Idempotent, seen[0].mode);
    EXPECT_FALSE(seen[0].oneway);
    expectForwarded("stocked");
}

TEST_F(Generic, OnewayForwardedArrivesOneway)
{
    Stock::StorePrx oneway = IceForward::onewayForwarded(routed());
    EXPECT_TRUE(oneway->ice_isOneway());
    oneway->restock("pear", 5);
    ASSERT_TRUE(server.main->waitFor(1));

    std::vector<Seen> seen = server.main->seen();
    EXPECT_EQ("restock", seen[0].operation);
    EXPECT_TRUE(seen[0].oneway);
    std::vector<Invocation> sent = client.log->find("restock", false);
    ASSERT_EQ(1u, sent.size());
    EXPECT_TRUE(sent[0].oneway);

    // It took effect: a twoway behind it sees the pears.
    Stock::Lines lines = routed()->stocked();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("pear", lines[1].item);
    EXPECT_EQ(5, lines[1].count);
}

TEST_F(Generic, FacetIsHonoured)
{
    Stock::StorePrx archive = Stock::StorePrx::uncheckedCast(routed()->ice_facet("archive"));
    Stock::Lines held;
    IceUtil::Optional<std::string> receipt;
    archive->reserve("plum", 1, std::string("kept"), held, receipt);
    ASSERT_TRUE(receipt);
    EXPECT_EQ("archive: plum x1 (kept)", *receipt);
    IceForward::onewayForwarded(archive)->restock("plum", 4);
    ASSERT_TRUE(server.archive->waitFor(2));
    std::vector<Seen> seen = server.archive->seen();
    EXPECT_EQ("archive", seen[0].facet);
    EXPECT_EQ("archive", seen[1].facet);
    EXPECT_EQ("restock", seen[1].operation);

    try
    {
        Stock::StorePrx::uncheckedCast(routed()->ice_facet("nope"))->stocked();
        ADD_FAILURE() << "a facet the server does not have answered";
    }
    catch(const Ice::FacetNotExistException& ex)
    {
        EXPECT_EQ("nope", ex.facet);
        EXPECT_EQ("store", ex.id.name);
    }

    // The default facet is still the one without a name.
    routed()->stocked();
    seen = server.main->seen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("", seen[0].facet);
}
