#ifndef BENCH_CLIENT_CONFIG_H
#define BENCH_CLIENT_CONFIG_H

// Every client of the bench reads the shipped config (--config); only
// Hello.Proxy changes, to the port of the server a run talks to.

#include <Ice/PropertiesF.h>

#include <string>

// For clients in this process: the shipped config, then the proxy.
Ice::PropertiesPtr clientProperties(int port);
// For the client program, which reads a file: the config's text.
std::string configFor(int port);

#endif
