#ifndef SETUPS_H
#define SETUPS_H

// The example configurations of client/examples/ and the services they
// point at, each run on 127.0.0.1 in a scratch directory of its own.

#include <Child.h>
#include <ClientRun.h>
#include <Gui.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Path of client/examples/<name>.
std::string examplePath(const std::string& name);
// Its text, unchanged; throws if it cannot be read.
std::string example(const std::string& name);
// The value the example gives that property.
std::string exampleProperty(const std::string& name, const std::string& key);
// The text with every "-p <from>" made "-p <to>"; throws if there is none.
std::string withPort(const std::string& text, int from, int to);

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

// icegridregistry with examples/icegrid-registry.config on a port the
// system chooses; throws if it does not take connections.
class Registry
{
public:
    Registry();

    // The text with the example's registry port made this one's.
    std::string pointedAt(const std::string& config) const;

private:
    ScratchDir _dir;
    Child _child;
    int _port;
};

// glacier2router with this configuration, an example's text, on a port the
// system chooses, in a scratch directory that prepare fills first
// (passwords, certificates); throws if it does not take connections.
class Glacier2Router
{
public:
    Glacier2Router(const std::string& config, const std::function<void(const ScratchDir&)>& prepare = {});
    ~Glacier2Router();

    // The text with the examples' router port made this one's.
    std::string pointedAt(const std::string& config) const;
    int port() const { return _port; }
    pid_t pid() const { return _child.pid(); }
    // What it has written to stderr: its traces and warnings.
    std::string log() const { return readFile(_dir.path() + "/router.log"); }
    void kill() { _child.kill(); }
    // SIGTERM, and waits for its exit: its log is then whole. False if it
    // did not end on its own, or not with status 0.
    bool stop();
    // SIGSTOP: its connections stay open and nothing on them is answered.
    void freeze();

private:
    ScratchDir _dir;
    Child _child;
    int _port;
    bool _frozen = false;
};

// The examples' router port, replaced in every configuration.
extern const int exampleGlacier2Port;

// The server port of the Glacier2 client examples.
extern const int exampleHelloPort;
// The user of the Glacier2 client example, and a password for it.
extern const std::string glacier2User;
extern const std::string glacier2Password;

// The file "passwords" of glacier2-router.config in dir, made as the
// example says: glacier2User with glacier2Password.
void writeGlacier2Passwords(const ScratchDir& dir);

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

// Runs icegridadmin with this configuration and these commands; throws with
// its output if it fails.
void icegridadmin(const std::string& config, const std::string& commands);

#endif
