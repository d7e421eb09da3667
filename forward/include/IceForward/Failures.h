#ifndef ICE_FORWARD_FAILURES_H
#define ICE_FORWARD_FAILURES_H

#include <IceForward/Config.h>

#include <Ice/Exception.h>

#include <exception>
#include <memory>

namespace IceForward
{

// A failure that kept a call from its target (refused, timed out, lost, a
// TLS handshake or a Glacier2 session that failed) reaches the caller
// through the in-process router as an Ice::UnknownLocalException naming it.
// These give back the failure the router met instead: the type and text a
// call without the router would have had. Any other failure, a server's
// included whatever its text says, comes back as it is given. Ask whenever
// you like: the original is rebuilt from the text's last line, the router's
// mark, so a failure kept for later still gives it back.
#ifdef ICE_CPP11_MAPPING
// The original failure, or failure itself.
ICEFORWARD_API std::exception_ptr originalFailure(const std::exception_ptr& failure);
// Throws the original failure, or failure itself.
[[noreturn]] ICEFORWARD_API void rethrowOriginal(const std::exception_ptr& failure);
#else
// A copy of the original failure, or of failure itself.
ICEFORWARD_API std::unique_ptr<Ice::Exception> originalFailure(const Ice::Exception& failure);
// Throws the original failure, or failure itself, with its own type.
[[noreturn]] ICEFORWARD_API void rethrowOriginal(const Ice::Exception& failure);
#endif

}

#endif
