#include <Answers.h>
#include <FailureMark.h>
#include <UpstreamSession.h>
#include <mapping/Mapping.h>

#include <sstream>

namespace IceForward
{

namespace
{

std::string
describe(const Ice::Exception& ex)
{
    std::ostringstream os;
    os << ex;
    return os.str();
}

// Whether the router relays this failure as it is: the caller's middleware
// then gets it as such (a missing object, facet or operation), or as the
// same text (a server's unknown exception), as without the router.
bool
relayedAsItIs(const Ice::Exception& ex)
{
    return !dynamic_cast<const Ice::LocalException*>(&ex) || dynamic_cast<const Ice::RequestFailedException*>(&ex) ||
           dynamic_cast<const Ice::UnknownException*>(&ex);
}

// An answer worded by the router, standing for original. No source
// position: the caller's middleware makes its own.
std::unique_ptr<Ice::Exception>
relayed(const std::string& text, const Ice::Exception& original)
{
    return std::unique_ptr<Ice::Exception>(new Ice::UnknownLocalException(nullptr, 0, marked(text, original)));
}

std::string
routerName(const std::string& router)
{
    return "the upstream router `" + router + "' (Ice.Default.Router)";
}

}

std::unique_ptr<Ice::Exception>
answerFor(const Ice::Exception& failure)
{
    if(!relayedAsItIs(failure))
    {
        return relayed(describe(failure), directFailureOf(failure));
    }
    std::unique_ptr<Ice::Exception> answer = cloneOf(failure);
    // A server's text reaches the caller as it is, but never as the router's.
    if(Ice::UnknownException* unknown = dynamic_cast<Ice::UnknownException*>(answer.get()))
    {
        unknown->unknown = unmarked(unknown->unknown);
    }
    return answer;
}

const Ice::Exception&
directFailureOf(const Ice::Exception& failure)
{
    const UpstreamSessionException* session = dynamic_cast<const UpstreamSessionException*>(&failure);
    return session && session->cause ? *session->cause : failure;
}

std::unique_ptr<Ice::Exception>
shutDownAnswer()
{
    // As the caller's own middleware would end the call once the teardown
    // has destroyed the communicator.
    return relayed("request not forwarded: the router is shut down", Ice::CommunicatorDestroyedException(nullptr, 0));
}

std::unique_ptr<Ice::Exception>
notForwardedAnswer()
{
    return std::unique_ptr<Ice::Exception>(new Ice::UnknownException(nullptr, 0, "request not forwarded"));
}

std::unique_ptr<Ice::Exception>
ownRouterRefusal(const std::string& target, const std::string& address, int port)
{
    // Nothing else failed: the refusal is its own original.
    return std::unique_ptr<Ice::Exception>(new Ice::UnknownLocalException(
        nullptr, 0,
        "request not forwarded: its target `" + target + "' is this client's own router (the adapter \"forward\" at " +
            address + ":" + std::to_string(port) + ")"));
}

std::unique_ptr<Ice::Exception>
collocatedRefusal()
{
    // A security exception, not a missing object: worth a warning.
    return std::unique_ptr<Ice::Exception>(new Ice::SecurityException(
        nullptr, 0,
        "request refused: it came over no connection (its target is this client's own router, reached as a "
        "collocated object)"));
}

namespace SessionReason
{

std::string
refused(const std::string& glacier2Reason)
{
    return "Glacier2 refused the session: " + (glacier2Reason.empty() ? "permission denied" : glacier2Reason);
}

std::string
notCreated(const std::string& glacier2Reason)
{
    return "Glacier2 could not create the session: " + (glacier2Reason.empty() ? "no reason given" : glacier2Reason);
}

std::string
notGlacier2(const std::string& router, const Ice::Exception& answer)
{
    return routerName(router) + " is not a Glacier2 router: " + describe(answer);
}

std::string
noSuchObject(const std::string& router)
{
    return routerName(router) + " is not a Glacier2 router: the server there has no such object";
}

std::string
somethingElse(const std::string& router)
{
    return routerName(router) + " is not a Glacier2 router: the object there is something else";
}

std::string
unreachable(const std::string& router, const Ice::Exception& failure)
{
    return routerName(router) + " cannot be reached: " + describe(failure);
}

std::string
lost(const Ice::Exception* failure)
{
    return "the Glacier2 session was lost: " + (failure ? describe(*failure) : std::string());
}

std::string
noCredentials()
{
    return "no user name and password for the Glacier2 session";
}

std::string
destroyed()
{
    return "the Glacier2 session is destroyed";
}

}

}
