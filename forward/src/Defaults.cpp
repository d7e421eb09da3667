#include <Defaults.h>

namespace IceForward
{

namespace
{

void
setDefault(const Ice::PropertiesPtr& properties, const std::string& key, const std::string& value)
{
    if(properties->getProperty(key).empty())
    {
        properties->setProperty(key, value);
    }
}

}

void
setRouterDefaults(const Ice::PropertiesPtr& properties)
{
    // In KB, for the largest message decompressed too: the window's calls and
    // the router's registrations are far smaller, and a program that calls
    // with more sets its own.
    setDefault(properties, "forward.MessageSizeMax", "256");
    // Dispatch only hands requests to the worker: one thread, of its own so
    // that the program's other adapters never wait behind the router's port.
    // A second one costs every call the hand-over between them.
    setDefault(properties, "forward.ThreadPool.Size", "1");
    setDefault(properties, "forward.ThreadPool.SizeMax", "1");
    // The adapter "forward" would warn of every failure it relays and of
    // every call it answers at exit, naming its loopback port, while the
    // caller reports the same failure itself. Ice reads the setting at each
    // dispatch, so it holds for every adapter of the communicator.
    setDefault(properties, "Ice.Warn.Dispatch", "0");
}

}
