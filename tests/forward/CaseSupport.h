#ifndef CASE_SUPPORT_H
#define CASE_SUPPORT_H

// What the case files compiled for both of Ice's mappings share, spelled
// the same in both: a server on 127.0.0.1 that records what reaches it, a
// client with the router that keeps the failures of its forwarded oneways,
// and the calls sent to them. Built once for each mapping
// (router_case_support, router_case_support++11).

#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A wait that a hang must not outlast; the state waited for comes far sooner.
const std::chrono::seconds caseAnswerTime(30);

// The failure a forwarded oneway cut off by the teardown is reported with,
// as Ice reports a direct one.
const char* const teardownFailure = "::Ice::CommunicatorDestroyedException";

// A communicator's data whose invocations give up after caseAnswerTime,
// with these properties on top. (The C++98 build's also fails the test on
// an invocation left unanswered: InvocationLog.)
Ice::InitializationData caseInitData(const Ice::PropertyDict& properties = Ice::PropertyDict());

// How a call failed: the exception's type, then its text as the middleware prints it.
std::string failureText(const Ice::Exception&);
#ifdef ICE_CPP11_MAPPING
std::string failureText(const std::exception_ptr&);
#endif
// The failure of the call, or "no failure".
std::string failureOf(const std::function<void()>& call);

// Lines of text added from any thread, waited for on another.
class Lines
{
public:
    void add(const std::string& line);
    std::vector<std::string> all() const;
    // The lines once there are n of them, or after the time-out.
    std::vector<std::string> waitFor(size_t n, std::chrono::seconds timeout = caseAnswerTime) const;

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<std::string> _lines;
};

// What a request looked like when it reached its server.
struct Seen
{
    std::string operation;
    bool oneway; // the request id is 0 for oneways
    Ice::Context ctx;
    std::vector<Ice::Byte> inParams;
};

// A server of its own communicator, which no router touches, that answers
// every request to "echo" (or any identity given to proxy()) with its own
// parameters and records it.
class EchoServer
{
public:
    // endpoints: where its adapter listens; properties: its communicator's.
    explicit EchoServer(const Ice::PropertyDict& properties = Ice::PropertyDict(),
                        const std::string& endpoints = "tcp -h 127.0.0.1");
    ~EchoServer();

    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    // "<identity>:<its endpoint>".
    std::string proxy(const std::string& identity = "echo") const;
    // Another servant beside the echo.
    void add(const Ice::ObjectPtr& servant, const std::string& identity);

    // Takes no connection and reads no request from hold() to activate().
    void hold();
    void activate();

    std::vector<Seen> seen() const;
    // The operations that reached it, in order.
    std::vector<std::string> operations() const;
    // What reached it once there are n requests, or after caseAnswerTime.
    std::vector<Seen> waitFor(size_t n) const;

    class Recorder;

private:
    const Ice::CommunicatorPtr _communicator;
    Ice::ObjectAdapterPtr _adapter;
    const ICE_HANDLE<Recorder> _recorder;
};

// A client communicator with the router installed: the failures of its
// forwarded oneways are kept as "<operation>: <failureText>", and its
// teardown is bounded.
class RoutedCase
{
public:
    explicit RoutedCase(const Ice::PropertyDict& properties = Ice::PropertyDict());
    ~RoutedCase();

    RoutedCase(const RoutedCase&) = delete;
    RoutedCase& operator=(const RoutedCase&) = delete;

    Ice::CommunicatorPtr communicator() const;
    // A proxy made after the router was installed, so routed through it.
    Ice::ObjectPrxPtr proxy(const std::string& str) const;
    IceForward::InProcessRouter& router();

    const Lines& onewayFailures() const;
    // Whether the teardown has begun: it asks the adapter "forward" whether
    // it has read everything sent to it.
    bool waitTeardownBegun() const;
    // The router's whole teardown; a hang fails the test.
    void teardown();

    class Impl;

private:
    std::unique_ptr<Impl> _impl;
};

// A twoway sent asynchronously.
class Twoway
{
public:
    // Whether it has completed, either way, now.
    virtual bool completed() const = 0;
    // Whether it ends, within caseAnswerTime, with one of Ice's local exceptions.
    virtual bool endsWithLocalException() = 0;
    virtual ~Twoway() = default;
};

// Sends one call per letter, 'o' a forwarded oneway, 't' an asynchronous
// twoway (with waitSent, written before the next call), named by prefix
// and place ("c0", "c1"...); returns the twoways in order.
std::vector<std::shared_ptr<Twoway>> send(const Ice::ObjectPrxPtr& target, const std::string& calls,
                                          const std::string& prefix, bool waitSent = false);

// Credentials for the Glacier2 session the router opens: this user and password.
#ifdef ICE_CPP11_MAPPING
IceForward::CredentialsProvider credentials(const std::string& user, const std::string& password);
#else
IceForward::CredentialsProviderPtr credentials(const std::string& user, const std::string& password);
#endif

#endif
