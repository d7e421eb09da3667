// The example's server: an Instrument on the endpoints of its argument,
// "tcp -h 127.0.0.1 -p 10000" without one. Prints its proxy once it is ready.

#include <InstrumentI.h>

#include <Ice/Ice.h>

#include <iostream>

int
main(int argc, char* argv[])
{
    try
    {
        Ice::CommunicatorHolder ice(argc, argv);
        const std::string endpoints = argc > 1 ? argv[1] : "tcp -h 127.0.0.1 -p 10000";
        auto adapter = ice->createObjectAdapterWithEndpoints("Instrument", endpoints);
        auto proxy = adapter->add(std::make_shared<InstrumentI>(), Ice::stringToIdentity("instrument"));
        adapter->activate();
        std::cout << "ready: " << proxy->ice_toString() << std::endl;
        ice->waitForShutdown();
    }
    catch(const Ice::Exception& ex)
    {
        std::cerr << argv[0] << ": " << ex << std::endl;
        return 1;
    }
    return 0;
}
