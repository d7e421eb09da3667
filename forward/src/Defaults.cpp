#include <Defaults.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace IceForward
{

const char* const closeTimeoutKeys[3] = {"Ice.Override.CloseTimeout", "Ice.Override.Timeout", "Ice.Default.Timeout"};

namespace
{

// Without the blanks around it that Ice's own reading of a number skips.
std::string
trim(const std::string& value)
{
    const char* const blanks = " \t\r\n";
    const std::string::size_type begin = value.find_first_not_of(blanks);
    if(begin == std::string::npos)
    {
        return std::string();
    }
    return value.substr(begin, value.find_last_not_of(blanks) - begin + 1);
}

bool
isNumber(const std::string& value)
{
    const std::string trimmed = trim(value);
    if(trimmed.empty())
    {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(trimmed.c_str(), &end, 10);
    return *end == '\0' && errno == 0 && n >= INT32_MIN && n <= INT32_MAX;
}

// value empty: the middleware's own default, the property removed.
void
setDefault(const Ice::PropertiesPtr& properties, const std::string& key, const std::string& value,
           std::ostream& warnings, bool list = false)
{
    const std::string set = properties->getProperty(key);
    if(set.empty())
    {
        if(!value.empty())
        {
            properties->setProperty(key, value);
        }
        return;
    }
    bool valid = true;
    if(list)
    {
        Ice::StringSeq entries = properties->getPropertyAsList(key);
        for(const std::string& entry : entries)
        {
            valid = valid && isNumber(entry);
        }
        valid = valid && !entries.empty();
    }
    else
    {
        valid = isNumber(set);
    }
    if(!valid)
    {
        warnings << "warning: " << key << "=" << set << " is not a number, "
                 << (value.empty() ? "left unset" : "set to " + value) << " instead" << std::endl;
        properties->setProperty(key, value);
    }
}

}

void
setRouterDefaults(const Ice::PropertiesPtr& properties, std::ostream& warnings)
{
    // In KB, for the largest message decompressed too: the window's calls and
    // the router's registrations are far smaller, and a program that calls
    // with more sets its own.
    setDefault(properties, "forward.MessageSizeMax", "256", warnings);
    // Dispatch only hands requests to the worker: one thread, of its own so
    // that the program's other adapters never wait behind the router's port.
    // A second one costs every call the hand-over between them.
    setDefault(properties, "forward.ThreadPool.Size", "1", warnings);
    setDefault(properties, "forward.ThreadPool.SizeMax", "1", warnings);
    // The connection management of each connection the router admits (the
    // adapter monitors none of those it accepts, see RouterI): the
    // middleware's own for a server, whatever Ice.ACM.Server.* says for the
    // program's adapters. The program's own connection is never closed for
    // being idle by our side (only with invocations of ours outstanding,
    // which we never make), and gets a heartbeat every half time-out, so that
    // its calling side never finds it idle either (Ice.ACM.Client.* would
    // close it after a quiet minute, and the next click would wait for a new
    // connection) nor takes a long call for a dead connection.
    setDefault(properties, "forward.ACM.Timeout", "60", warnings);
    setDefault(properties, "forward.ACM.Close", "2", warnings);     // CloseOnInvocation
    setDefault(properties, "forward.ACM.Heartbeat", "3", warnings); // HeartbeatAlways
    // The adapter "forward" would warn of every failure it relays and of
    // every call it answers at exit, naming its loopback port, while the
    // caller reports the same failure itself. Ice reads the setting at each
    // dispatch, so it holds for every adapter of the communicator.
    setDefault(properties, "Ice.Warn.Dispatch", "0", warnings);
    // Read by the router too: the close time-outs bound its teardown, the
    // retry intervals how long a relayed failure waits for its repeats.
    for(const char* key : closeTimeoutKeys)
    {
        setDefault(properties, key, "", warnings);
    }
    setDefault(properties, "Ice.RetryIntervals", "", warnings, true);
}

}
