#ifndef UPSTREAM_SESSION_H
#define UPSTREAM_SESSION_H

#include <IceForward/Upstream.h>
#include <mapping/Mapping.h>

#include <Glacier2/Router.h>
#include <Ice/Ice.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace IceForward
{

// Why a request is not forwarded through the upstream router: its session
// was refused, lost or destroyed. The caller gets it as the text of an
// UnknownLocalException, and its cause, if it has one, as the original.
class UpstreamSessionException : public OwnLocalException<UpstreamSessionException>
{
public:
    // No source position: the text reaches the program, which has no use for the library's.
    UpstreamSessionException(const char* file, int line, const std::string& reason = std::string());

    static const std::string& ice_staticId();
    void ice_print(std::ostream&) const override;

    std::string reason;
    // What a program talking to Glacier2 itself would have met: the refusal,
    // the failure to reach the router or the end of its connection; null
    // where there is no such failure (no credentials, say).
    std::shared_ptr<Ice::Exception> cause;
};

// How a session with this upstream router is opened.
UpstreamLogin upstreamLogin(const Ice::RouterPrxPtr& upstream, const Ice::PropertiesPtr&);

// The session with the upstream Glacier2 router that every forwarded request
// needs. Opened by the worker before the first request, kept alive with
// heartbeats, and destroyed at exit.
class UpstreamSession : public std::enable_shared_from_this<UpstreamSession>
{
public:
    UpstreamSession(const Ice::RouterPrxPtr& upstream, UpstreamLogin, const Credentials&);
    ~UpstreamSession();

    // On the worker, before each forwarded request: opens the session if
    // there is none yet. Throws what keeps the request from being
    // forwarded: a refusal, a lost session, the failure to reach the router.
    void ensure();

    // Whether the worker has asked the router for a session.
    bool asked() const;

    // The failure every later request gets, if it is known yet; opens nothing.
    std::unique_ptr<UpstreamSessionException> failure() const;

    // Destroys a live session, waiting no longer than bound for the router's
    // answer (without bound if it is negative).
    void destroy(std::chrono::steady_clock::duration bound);

    // The connection to the router closed: the session is gone with it.
    void lost(const Ice::ConnectionPtr&);

private:
    void open();
    // createSession with the provider's credentials, asking it again for as
    // long as it has others to try after a refusal.
    void createSessionWithCredentials();
    // Makes sure the router is a Glacier2 router before a session is
    // asked of it, or credentials of the provider.
    void checkRouter();
    // The failure every later request gets.
    void fail(const std::string& reason, const Ice::Exception* cause = nullptr);

    const Glacier2::RouterPrxPtr _router;
    const UpstreamLogin _login;
    const Credentials _provider;

    // Held until a session is opened or refused: a router that cannot be
    // reached now may be reached at the next request.
    bool _haveCredentials;
    bool _checked; // the router answered that it is a Glacier2 router
    std::string _user;
    std::string _password;

    mutable std::mutex _mutex;
    bool _asked;
    Ice::ConnectionPtr _connection; // of the live session
    std::unique_ptr<UpstreamSessionException> _failure;
};
typedef std::shared_ptr<UpstreamSession> UpstreamSessionPtr;

// A request that fails through the upstream router as its session goes
// fails because of that, which says more than the broken connection. Null
// without a session or while it holds.
std::unique_ptr<Ice::Exception> sessionLoss(const UpstreamSessionPtr&);

}

#endif
