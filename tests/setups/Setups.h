#ifndef SETUPS_H
#define SETUPS_H

// The example configurations of client/examples/ run against the bundled
// server and checked through the client, each on 127.0.0.1 in a scratch
// directory of its own.

#include <ClientRun.h>
#include <ExampleServices.h>
#include <Files.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The value the example gives that property.
std::string exampleProperty(const std::string& name, const std::string& key);

// The bundled server run with this configuration, as "server.config" in dir.
class BundledServer
{
public:
    // args: more options for its command line, after the config.
    BundledServer(const ScratchDir& dir, const std::string& config, const std::vector<std::string>& args = {});

    // Its proxy as it printed it; throws if it did not start.
    std::string proxy() const { return _proxy; }
    // The port of its first endpoint.
    int port() const;
    // How many times it has printed "Hello World!", once for each sayHello.
    int hellos();
    // False if it has not printed it n times within the time-out.
    bool waitForHellos(int n, std::chrono::milliseconds timeout);
    std::string output() { return _child.output(); }
    // SIGKILL, as a crash would end it; waits until it is gone.
    void kill();

private:
    Child _child;
    std::string _proxy;
};

// Clicks Hello in a run of the client with this setup (its drive replaced)
// and checks the outcome. No failure expected: the server prints "Hello
// World!" and no box opens. Else the one box is an "Error" that mentions the
// failure, as without the router, and the server hears nothing.
void checkHello(ClientSetup setup, BundledServer& server, const std::string& failure);

// glacier2router with examples/glacier2-router.config (and these lines
// more), its file of passwords made as the example says, giving
// glacier2User glacier2Password; and the bundled server behind it.
struct Glacier2Site
{
    explicit Glacier2Site(const std::string& routerExtra = "");

    // examples/glacier2.config pointed at both.
    std::string clientConfig() const;
    ClientSetup client(std::function<void(QDialog*)> login) const;

    Glacier2Router router;
    ScratchDir serverDir;
    BundledServer server;
};

#endif
