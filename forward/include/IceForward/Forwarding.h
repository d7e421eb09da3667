#ifndef ICE_FORWARD_FORWARDING_H
#define ICE_FORWARD_FORWARDING_H

#include <IceForward/Config.h>

#include <Ice/Exception.h>
#include <Ice/Proxy.h>
#ifndef ICE_CPP11_MAPPING
#    include <IceUtil/Handle.h>
#    include <IceUtil/Shared.h>
#endif

#include <exception>
#include <functional>
#include <memory>
#include <string>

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
ICEFORWARD_API Ice::ObjectPrxPtr onewayForwarded(const Ice::ObjectPrxPtr&);

#ifdef ICE_CPP11_MAPPING
template<class Prx>
std::shared_ptr<Prx>
onewayForwarded(const std::shared_ptr<Prx>& proxy)
{
    return Ice::uncheckedCast<Prx>(onewayForwarded(std::shared_ptr<Ice::ObjectPrx>(proxy)));
}
#else
template<class Prx>
Prx
onewayForwarded(const Prx& proxy)
{
    return Prx::uncheckedCast(onewayForwarded(Ice::ObjectPrx(proxy)));
}
#endif

// Told of each forwarded oneway the router could not send on to its target
// (refused, timed out, its Glacier2 session gone, cut off by the teardown's
// bound): the caller's oneway returned as soon as the router took it, so
// this is the one report of its failure. Set with
// InProcessRouter::setOnewayFailureHandler. Called on the router's worker,
// the calls behind it waiting (for a oneway that arrives once the teardown
// takes no more calls, on the adapter's dispatch thread), possibly while
// teardown() runs: it must return soon, touch no window (hand the failure
// to the GUI thread) and not call teardown().
// target: the proxy the request was sent to, with its facet.
#ifdef ICE_CPP11_MAPPING
using OnewayFailureHandler = std::function<void(const std::shared_ptr<Ice::ObjectPrx>& target,
                                                const std::string& operation, std::exception_ptr failure)>;
#else
class ICEFORWARD_API OnewayFailureHandler : public IceUtil::Shared
{
public:
    ~OnewayFailureHandler() override;

    virtual void onewayFailed(const Ice::ObjectPrx& target, const std::string& operation,
                              const Ice::Exception& failure) = 0;
};
typedef IceUtil::Handle<OnewayFailureHandler> OnewayFailureHandlerPtr;
#endif

}

#endif
