// The same program in Ice's C++11 mapping, linking libIceForward++11: calls
// sayHello(0) on the Hello server its argument names, a forwarded oneway and
// then a twoway whose reply comes as a future, through the in-process router;
// prints the endpoint the calls went to. Knows the operation by name only.

#include <IceForward/Failures.h>
#include <IceForward/Forwarding.h>
#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <chrono>
#include <future>
#include <iostream>

int
main(int argc, char* argv[])
{
    if(argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " PROXY" << std::endl;
        return 2;
    }
    try
    {
        IceForward::InProcessRouter router;
        std::shared_ptr<Ice::ObjectPrx> hello = router.communicator()->stringToProxy(argv[1]);

        Ice::OutputStream out(router.communicator());
        out.startEncapsulation();
        out.write(0);
        out.endEncapsulation();
        std::vector<Ice::Byte> inParams, outParams;
        out.finished(inParams);
        IceForward::onewayForwarded(hello)->ice_invoke("sayHello", Ice::OperationMode::Idempotent, inParams,
                                                       outParams);
        // The worker takes calls in order: once the twoway's reply is here,
        // the oneway was sent, and the teardown drops nothing.
        auto reply = hello->ice_invokeAsync("sayHello", Ice::OperationMode::Idempotent, inParams);
        if(reply.wait_for(std::chrono::seconds(30)) != std::future_status::ready || !reply.get().returnValue)
        {
            std::cerr << argv[0] << ": no reply" << std::endl;
            return 1;
        }

        std::cout << "sent to: " << hello->ice_getCachedConnection()->getEndpoint()->toString() << std::endl;
        router.teardown();
    }
    catch(const Ice::Exception&)
    {
        // As without the router: a refused connection as itself, say.
        try
        {
            IceForward::rethrowOriginal(std::current_exception());
        }
        catch(const Ice::Exception& original)
        {
            std::cerr << argv[0] << ": " << original << std::endl;
        }
        return 1;
    }
    return 0;
}
