// The bundled Hello server: serves "hello" on the adapter "Hello", whose
// endpoints come from its properties (a config file given with
// --Ice.Config=FILE, or --Hello.Endpoints=... on the command line). Once it
// listens it prints "ready: " and the object's proxy.

#include <HelloI.h>

#include <Ice/Ice.h>

#include <iostream>

int
main(int argc, char* argv[])
{
    try
    {
        Ice::InitializationData initData;
        initData.properties = Ice::createProperties(argc, argv);
        Ice::StringSeq args = Ice::argsToStringSeq(argc, argv);
        args = initData.properties->parseCommandLineOptions("Hello", args);
        Ice::stringSeqToArgs(args, argc, argv);

        Ice::CommunicatorHolder ich(argc, argv, initData);
        Ice::CommunicatorPtr communicator = ich.communicator();
        if(argc > 1)
        {
            std::cerr << argv[0] << ": unknown argument `" << argv[1] << "'" << std::endl;
            return 1;
        }
        if(communicator->getProperties()->getProperty("Hello.Endpoints").empty())
        {
            std::cerr << argv[0] << ": property `Hello.Endpoints' not set" << std::endl;
            return 1;
        }
        Ice::ObjectAdapterPtr adapter = communicator->createObjectAdapter("Hello");
        Ice::ObjectPrx hello = adapter->add(new HelloI, Ice::stringToIdentity("hello"));
        adapter->activate();
        // Whoever started us learns the proxy, port chosen by the system included.
        std::cout << "ready: " << communicator->proxyToString(hello) << std::endl;
        communicator->waitForShutdown();
    }
    catch(const Ice::Exception& ex)
    {
        std::cerr << argv[0] << ": " << ex << std::endl;
        return 1;
    }
    return 0;
}
