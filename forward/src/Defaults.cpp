#include <Defaults.h>

namespace IceForward
{

namespace
{

void
setDefault(const Ice::PropertiesPtr& properties, const std::string& key, const std::string& value,
           std::vector<std::string>& set)
{
    if(properties->getProperty(key).empty())
    {
        properties->setProperty(key, value);
        set.push_back(key);
    }
}

}

std::vector<std::string>
setRouterDefaults(const Ice::PropertiesPtr& properties)
{
    std::vector<std::string> set;
    // In KB, for the largest message decompressed too: the window's calls and
    // the router's registrations are far smaller, and a program that calls
    // with more sets its own.
    setDefault(properties, "forward.MessageSizeMax", "256", set);
    // Dispatch only hands requests to the worker: one thread, of its own so
    // that the program's other adapters never wait behind the router's port.
    // A second one costs every call the hand-over between them.
    setDefault(properties, "forward.ThreadPool.Size", "1", set);
    setDefault(properties, "forward.ThreadPool.SizeMax", "1", set);
    // The adapter "forward" would warn of every failure it relays and of
    // every call it answers at exit, naming its loopback port, while the
    // caller reports the same failure itself. Ice reads the setting at each
    // dispatch, so it holds for every adapter of the communicator.
    setDefault(properties, "Ice.Warn.Dispatch", "0", set);
    return set;
}

void
clearRouterDefaults(const Ice::PropertiesPtr& properties, const std::vector<std::string>& keys)
{
    for(const std::string& key : keys)
    {
        properties->setProperty(key, ""); // an empty value removes it
    }
}

}
