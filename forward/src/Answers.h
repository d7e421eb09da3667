#ifndef ANSWERS_H
#define ANSWERS_H

#include <Ice/Ice.h>

#include <memory>
#include <string>

namespace IceForward
{

// Every failure the router answers a caller with is worded here, so that a
// caller reads the same of a failure wherever in the router it arises. None
// names a source file of the library: the program has no use for them.

// What the caller is answered with when the forwarding failed. A failure Ice
// relays itself (a missing object, facet or operation; a server's unknown
// exception) goes as it is, as without the router, but for any mark in a
// server's text, which is neutralized; any other goes as an
// UnknownLocalException with the failure's text and the mark of the one a
// direct call would have had (IceForward/Failures.h gives that back).
std::unique_ptr<Ice::Exception> answerFor(const Ice::Exception& failure);

// What a call without the router would have failed with where the
// forwarding failed with failure.
const Ice::Exception& directFailureOf(const Ice::Exception& failure);

// The answer of a request the teardown keeps from its target.
std::unique_ptr<Ice::Exception> shutDownAnswer();

// The answer of a request whose forwarding failed with what is neither an
// Ice nor a standard exception.
std::unique_ptr<Ice::Exception> notForwardedAnswer();

// The answer of a request whose target is this client's own router,
// listening at address:port.
std::unique_ptr<Ice::Exception> ownRouterRefusal(const std::string& target, const std::string& address, int port);

// The answer of a request dispatched to the adapter "forward" over no
// connection: a collocated call made in this process against its own rule
// (a proxy that names the adapter's endpoint is one).
std::unique_ptr<Ice::Exception> collocatedRefusal();

// The upstream session's reasons to refuse every request (or, for an
// unreachable router, this one), given router, the router's proxy.
namespace SessionReason
{
std::string refused(const std::string& glacier2Reason);
std::string notCreated(const std::string& glacier2Reason);
std::string notGlacier2(const std::string& router, const Ice::Exception& answer);
std::string noSuchObject(const std::string& router);
std::string somethingElse(const std::string& router);
std::string unreachable(const std::string& router, const Ice::Exception& failure);
std::string lost(const Ice::Exception* failure); // null: no failure known
std::string noCredentials();
std::string destroyed();
}

}

#endif
