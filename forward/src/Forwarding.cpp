#include <IceForward/Forwarding.h>

#include <Ice/Ice.h>

namespace IceForward
{

const char* const forwardContextKey = "_fwd";
const char* const forwardOnewayValue = "o";

Ice::ObjectPrxPtr
onewayForwarded(const Ice::ObjectPrxPtr& proxy)
{
    Ice::Context context = proxy->ice_getContext();
    context[forwardContextKey] = forwardOnewayValue;
    return proxy->ice_oneway()->ice_context(context);
}

}
