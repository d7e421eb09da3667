#ifndef ICE_FORWARD_FORWARDING_H
#define ICE_FORWARD_FORWARDING_H

#include <IceForward/Config.h>

#include <Ice/Proxy.h>

namespace IceForward
{

// The request-context entry that asks the in-process router to send a
// request on oneway: this key with this value (their one definition is in
// Forwarding.cpp). Without it the router forwards the request twoway,
// whatever the caller's proxy was.
ICEFORWARD_API extern const char* const forwardContextKey;
ICEFORWARD_API extern const char* const forwardOnewayValue;

// The proxy's oneway twin for use through the router: sent oneway to the
// router and forwarded oneway by it. The proxy's own context is kept.
ICEFORWARD_API Ice::ObjectPrx onewayForwarded(const Ice::ObjectPrx&);

template<class Prx>
Prx
onewayForwarded(const Prx& proxy)
{
    return Prx::uncheckedCast(onewayForwarded(Ice::ObjectPrx(proxy)));
}

}

#endif
