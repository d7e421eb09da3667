#ifndef ORIGINAL_FAILURE_CASES_H
#define ORIGINAL_FAILURE_CASES_H

// What the tests of the original failure behind a relayed one share in both
// of Ice's mappings.

#include <Ice/Ice.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// A failure as the tests compare it: its type, ": ", its text as the
// middleware prints it.
struct Given
{
    std::string given;    // as the call got it
    std::string original; // as the library gives it back
};

// What a call gives a direct client and a routed one in the same case.
struct Compared
{
    std::string direct;
    Given routed;
};

struct OriginalCase
{
    const char* name;
    std::function<Compared()> compare;
};

inline void
PrintTo(const OriginalCase& c, std::ostream* os)
{
    *os << c.name;
}

// A call on a communicator, with or without the router.
typedef std::function<void(const Ice::CommunicatorPtr&)> ClientCall;

// A twoway to the proxy, which fails.
inline ClientCall
invoke(const std::string& proxy)
{
    return [=](const Ice::CommunicatorPtr& communicator) {
        std::vector<Ice::Byte> out;
        communicator->stringToProxy(proxy)->ice_invoke("op", Ice::ICE_ENUM(OperationMode, Normal),
                                                       std::vector<Ice::Byte>(), out);
    };
}

// Wrapped on its way back, and given back as the direct call had it.
inline void
expectTheDirectCallsFailure(const Compared& c)
{
    EXPECT_NE("no failure", c.direct);
    EXPECT_EQ(0u, c.routed.given.rfind("::Ice::UnknownLocalException: ", 0)) << c.routed.given;
    EXPECT_EQ(c.direct, c.routed.original);
}

// A server on 127.0.0.1 that fails its callers on purpose: it closes the
// connection of each request without an answer, or, given a text, raises an
// unknown local exception with it, as a server whose own failure imitates
// another's would.

class MisbehavingI : public Ice::Blobject
{
public:
    explicit MisbehavingI(const std::string& text) : _text(text) {}

    bool ice_invoke(ICE_IN(std::vector<Ice::Byte>), std::vector<Ice::Byte>&, const Ice::Current& current) override
    {
        if(_text.empty())
        {
#ifdef ICE_CPP11_MAPPING
            current.con->close(Ice::ConnectionClose::Forcefully);
#else
            current.con->close(Ice::ConnectionCloseForcefully);
#endif
            return true;
        }
        throw Ice::UnknownLocalException(__FILE__, __LINE__, _text);
    }

private:
    const std::string _text;
};

class MisbehavingServer
{
public:
    // identity: one of its own for each server, as the router tells them apart by it.
    MisbehavingServer(const Ice::InitializationData& initData, const std::string& identity,
                      const std::string& text = "") :
        _communicator(Ice::initialize(initData))
    {
        Ice::ObjectAdapterPtr adapter = _communicator->createObjectAdapterWithEndpoints("server", "tcp -h 127.0.0.1");
        adapter->add(ICE_MAKE_SHARED(MisbehavingI, text), Ice::stringToIdentity(identity));
        adapter->activate();
        proxy = _communicator->proxyToString(adapter->createProxy(Ice::stringToIdentity(identity)));
    }

    ~MisbehavingServer() { _communicator->destroy(); }

    MisbehavingServer(const MisbehavingServer&) = delete;
    MisbehavingServer& operator=(const MisbehavingServer&) = delete;

    std::string proxy;

private:
    const Ice::CommunicatorPtr _communicator;
};

#endif
