#ifndef ICE_FORWARD_UPSTREAM_H
#define ICE_FORWARD_UPSTREAM_H

#include <IceForward/Config.h>

#ifndef ICE_CPP11_MAPPING
#    include <IceUtil/Handle.h>
#    include <IceUtil/Shared.h>
#endif

#include <functional>
#include <memory>
#include <string>

namespace IceForward
{

// How the session with the upstream Glacier2 router (the one the
// communicator had as its default router, Ice.Default.Router, when the
// in-process router was installed) is opened. Decided from the
// configuration alone: nothing is sent to find out.
enum class UpstreamLogin
{
    None,        // no upstream router: targets are reached directly
    Certificate, // TLS endpoints and a certificate of ours (IceSSL.CertFile
                 // or IceSSL.FindCert): createSessionFromSecureConnection
    Password     // createSession, with a CredentialsProvider's user and password
};

// Where the router gets the user name and password of a Glacier2 session
// that needs them. The program collects them its own way (a dialog, say)
// and hands them over when asked. In the C++11 mapping two functions, given
// to the constructor; in the C++98 mapping one object's take() and
// refused().
//
// take: called on the router's worker (never on the program's threads)
// when the first request is about to be forwarded, and again after refused
// returned true. False: there are none, and every request fails. The
// provider should not keep the password it hands over. It may wait for the
// user; the request, and those queued behind it, wait with it, so a
// provider that waits must be released before teardown(). It must not call
// teardown() itself: that is refused here, the teardown waiting for this
// very thread.
//
// refused: called on the worker when Glacier2 refuses the credentials take
// gave (PermissionDeniedException), with its reason. True: take is asked
// for others, and the request that needed the session waits for them.
// False, as without one: this and every later request fail with the
// refusal.
#ifdef ICE_CPP11_MAPPING
using CredentialsProvider = std::function<bool(std::string& user, std::string& password)>;
using CredentialsRefused = std::function<bool(const std::string& reason)>;
#else
class ICEFORWARD_API CredentialsProvider : public IceUtil::Shared
{
public:
    // Defined in the library, which so holds the class's one type
    // information, whatever the program is built with.
    ~CredentialsProvider() override;

    virtual bool take(std::string& user, std::string& password) = 0;
    virtual bool refused(const std::string& reason);
};
typedef IceUtil::Handle<CredentialsProvider> CredentialsProviderPtr;
#endif

// Overwrites the text before dropping it, so no copy of a password stays
// in freed memory.
ICEFORWARD_API void wipe(std::string&);

}

#endif
