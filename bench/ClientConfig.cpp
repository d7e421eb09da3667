/*
 * Points clients at the server of the current run by replacing Hello.Proxy in the shipped
 * settings, as properties or as text.
 */
#include <ClientConfig.h>
#include <Options.h>

#include <Ice/Ice.h>

#include <fstream>
#include <sstream>

namespace
{

std::string
helloProxy(int port)
{
    return "hello:tcp -h 127.0.0.1 -p " + std::to_string(port);
}

}

Ice::PropertiesPtr
clientProperties(int port)
{
    Ice::PropertiesPtr props = Ice::createProperties();
    props->load(options.config);
    // Set after load, so it overrides the file's value.
    props->setProperty("Hello.Proxy", helloProxy(port));
    props->setProperty("Ice.Warn.Connections", "0");
    props->setProperty("Ice.Warn.Dispatch", "0"); // failures are expected in the fault scenarios
    return props;
}

std::string
configFor(int port)
{
    std::ifstream file(options.config);
    std::string out, line;
    while(std::getline(file, line))
    {
        // Matches only at the start of a line; without such a line, none is added.
        if(line.compare(0, 12, "Hello.Proxy=") == 0)
        {
            line = "Hello.Proxy=" + helloProxy(port);
        }
        out += line + "\n";
    }
    return out;
}
