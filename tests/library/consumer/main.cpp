// Calls sayHello(0) on the Hello server its argument names, oneway and then
// twoway, through the in-process router; prints the endpoint the calls went
// to. Knows the operation by name only: no generated code.

#include <IceForward/Failures.h>
#include <IceForward/Forwarding.h>
#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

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
        Ice::ObjectPrx hello = router.communicator()->stringToProxy(argv[1]);

        Ice::OutputStream out(router.communicator());
        out.startEncapsulation();
        out.write(Ice::Int(0));
        out.endEncapsulation();
        std::vector<Ice::Byte> inParams, outParams;
        out.finished(inParams);
        // The twoway returns once the router's worker, which takes calls in
        // order, has sent both: the teardown drops calls not yet sent.
        IceForward::onewayForwarded(hello)->ice_invoke("sayHello", Ice::Idempotent, inParams, outParams);
        hello->ice_invoke("sayHello", Ice::Idempotent, inParams, outParams);

        std::cout << "sent to: " << hello->ice_getCachedConnection()->getEndpoint()->toString() << std::endl;
        router.teardown();
    }
    catch(const Ice::Exception& ex)
    {
        // As without the router: a refused connection as itself, say.
        std::cerr << argv[0] << ": " << *IceForward::originalFailure(ex) << std::endl;
        return 1;
    }
    return 0;
}
