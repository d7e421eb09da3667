#ifndef ICE_FORWARD_IN_PROCESS_ROUTER_H
#define ICE_FORWARD_IN_PROCESS_ROUTER_H

#include <IceForward/Config.h>
#include <IceForward/Forwarding.h>
#include <IceForward/Upstream.h>

#include <Ice/Communicator.h>
#include <Ice/Initialize.h>
#include <Ice/Router.h>

#include <memory>
#include <string>

namespace IceForward
{

// Owns the in-process router of one communicator, from its installation to
// the communicator's end. Every proxy the communicator makes once it is
// installed routes through it: the calls go to a local adapter "forward" on
// 127.0.0.1, whose single worker thread sends them on to their targets, so
// the calling thread never waits on the network.
//
// The guide (threads, a Qt program, failures, Glacier2, the teardown) is
// installed with the headers: share/doc/libiceforward-dev/docs/guide.md
// under their prefix, /usr/share/doc/libiceforward-dev/docs/guide.md from
// the Debian package.
class ICEFORWARD_API InProcessRouter
{
public:
    // Makes the communicator in any of Ice::initialize's forms (a command
    // line, initData or a configuration file) and installs the router on it
    // before anything else can use it; on failure nothing is left. The
    // credentials are asked for a Glacier2 session's password (Upstream.h).
    // What it sets up and why (the properties' defaults, Ice.Warn.Dispatch,
    // an upstream Glacier2 router, the retries): the guide's "What it asks of
    // its user", "Through a Glacier2 router" and "The forward.* properties".
#ifdef ICE_CPP11_MAPPING
    InProcessRouter(int& argc, char* argv[], const Ice::InitializationData& initData = Ice::InitializationData(),
                    CredentialsProvider credentials = nullptr, CredentialsRefused refused = nullptr);
    explicit InProcessRouter(Ice::StringSeq& args, const Ice::InitializationData& initData = Ice::InitializationData(),
                             CredentialsProvider credentials = nullptr, CredentialsRefused refused = nullptr);
    explicit InProcessRouter(const Ice::InitializationData& initData = Ice::InitializationData(),
                             CredentialsProvider credentials = nullptr, CredentialsRefused refused = nullptr);
    InProcessRouter(int& argc, char* argv[], const std::string& configFile, CredentialsProvider credentials = nullptr,
                    CredentialsRefused refused = nullptr);
    InProcessRouter(Ice::StringSeq& args, const std::string& configFile, CredentialsProvider credentials = nullptr,
                    CredentialsRefused refused = nullptr);
    explicit InProcessRouter(const std::string& configFile, CredentialsProvider credentials = nullptr,
                             CredentialsRefused refused = nullptr);
#else
    InProcessRouter(int& argc, char* argv[], const Ice::InitializationData& initData = Ice::InitializationData(),
                    const CredentialsProviderPtr& credentials = CredentialsProviderPtr());
    explicit InProcessRouter(Ice::StringSeq& args, const Ice::InitializationData& initData = Ice::InitializationData(),
                             const CredentialsProviderPtr& credentials = CredentialsProviderPtr());
    explicit InProcessRouter(const Ice::InitializationData& initData = Ice::InitializationData(),
                             const CredentialsProviderPtr& credentials = CredentialsProviderPtr());
    InProcessRouter(int& argc, char* argv[], const std::string& configFile,
                    const CredentialsProviderPtr& credentials = CredentialsProviderPtr());
    InProcessRouter(Ice::StringSeq& args, const std::string& configFile,
                    const CredentialsProviderPtr& credentials = CredentialsProviderPtr());
    explicit InProcessRouter(const std::string& configFile,
                             const CredentialsProviderPtr& credentials = CredentialsProviderPtr());
#endif

    // Tears down if teardown() has not; a failure is then not reported.
    // Throws nothing. On a thread where teardown() is refused (below), the
    // teardown is left to a thread of its own, which ends once this one has
    // returned to the middleware. Calls still outstanding then are the mark
    // of a program that destroys what their replies report to (a window)
    // first: the communicator's logger is told so, once.
    ~InProcessRouter();

    InProcessRouter(const InProcessRouter&) = delete;
    InProcessRouter& operator=(const InProcessRouter&) = delete;

    // As Ice::CommunicatorHolder: the router, and its communicator, move
    // with it. The one moved from is empty: its teardown and destructor do
    // nothing, communicator() and upstream() are null, upstreamLogin() is
    // None, and setOnewayFailureHandler() throws std::logic_error. Moving
    // onto a router tears that one down first, as its destructor would.
    InProcessRouter(InProcessRouter&&) noexcept;
    InProcessRouter& operator=(InProcessRouter&&) noexcept;

    // Forwards, in their order, the calls the communicator sent to the router
    // before it, then stops the worker, destroys the communicator and waits
    // for the worker. All of it within the close time-out (the first of
    // Ice.Override.CloseTimeout, Ice.Override.Timeout, Ice.Default.Timeout
    // that is set, else 1000 ms; a negative one waits without bound): calls
    // not forwarded by then are answered with a failure, each forwarded
    // oneway among them reported to the OnewayFailureHandler, and a
    // connection whose peer has not closed it is dropped. Every step runs;
    // the first failure is then thrown.
    //
    // Any thread may call it, but not one the teardown would wait for: the
    // router's worker (a CredentialsProvider's take()) or a thread of the
    // middleware (a reply callback, a dispatch). There it throws
    // std::logic_error at once, saying so, and does nothing. A call while
    // another thread tears down waits for that teardown to end; one after
    // it does nothing.
    void teardown();

    // None without an upstream router; Password: the provider is asked.
    UpstreamLogin upstreamLogin() const;
    Ice::RouterPrxPtr upstream() const;

    const Ice::CommunicatorPtr& communicator() const;

    // Who is told of the forwarded oneways that fail from now on (see
    // OnewayFailureHandler); null: nobody, as at first. Any thread.
#ifdef ICE_CPP11_MAPPING
    void setOnewayFailureHandler(OnewayFailureHandler);
#else
    void setOnewayFailureHandler(const OnewayFailureHandlerPtr&);
#endif

private:
    class Impl;
    friend class InProcessRouterInternals;
    std::unique_ptr<Impl> _impl;
};

}

#endif
