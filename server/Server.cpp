// The bundled Hello server: serves "hello" on the adapter "Hello", whose
// endpoints come from its properties (a config file given with
// --Ice.Config=FILE, or --Hello.Endpoints=... on the command line). Once it
// listens it prints "ready: " and the object's proxy.

#include <HelloI.h>
#include <Notice.h>

#include <Ice/Ice.h>

#include <cstring>
#include <iostream>

namespace
{

const char* const programName = "hello_server";

const char* const help =
    "Usage: hello_server [--Hello.Endpoints=ENDPOINTS] [--Ice.NAME=VALUE ...]\n"
    "A demo Hello server to try hello_client against: it serves the object \"hello\"\n"
    "(Demo::Hello) until a client calls its shutdown, and prints \"Hello World!\" for\n"
    "each sayHello. Once it listens it prints \"ready: \" and the object's proxy.\n"
    "\n"
    "The object adapter \"Hello\" takes its endpoints from the property\n"
    "Hello.Endpoints, given on the command line or in a property file:\n"
    "  --Hello.Endpoints=\"tcp -h 127.0.0.1 -p 10000\"\n"
    "  --Ice.Config=FILE        a property file, e.g. with Hello.Endpoints\n"
    "  --Ice.NAME=VALUE         any Ice property, e.g. --Ice.Trace.Network=2;\n"
    "                           also --IceSSL.*, --IceGrid.* and Ice's other prefixes\n"
    "Hello.AdapterId and Hello.ReplicaGroupId register the adapter with an IceGrid\n"
    "registry (Ice.Default.Locator).\n"
    "\n"
    "Options:\n"
    "  -h, --help     Show this help and exit.\n"
    "  -v, --version  Show the version and exit.\n";

bool
isOption(const char* arg, const char* shortName, const char* longName)
{
    // -help and -version too, as the client takes them.
    return strcmp(arg, shortName) == 0 || strcmp(arg, longName) == 0 || strcmp(arg, longName + 1) == 0;
}

}

int
main(int argc, char* argv[])
{
    for(int i = 1; i < argc; ++i)
    {
        if(isOption(argv[i], "-h", "--help"))
        {
            std::cout << help << std::flush;
            return 0;
        }
        if(isOption(argv[i], "-v", "--version"))
        {
            std::cout << programName << " " << HELLO_VERSION << "\n" << versionNotice << std::flush;
            return 0;
        }
    }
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
            std::cerr << argv[0] << ": unknown argument `" << argv[1] << "' (see " << programName << " --help)"
                      << std::endl;
            return 1;
        }
        if(communicator->getProperties()->getProperty("Hello.Endpoints").empty())
        {
            std::cerr << argv[0] << ": property `Hello.Endpoints' not set (see " << programName << " --help)"
                      << std::endl;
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
