#ifndef EXAMPLE_SERVICES_H
#define EXAMPLE_SERVICES_H

// The example configurations of client/examples/ and the services of Ice's
// they point at (icegridregistry, glacier2router, icegridadmin), each run on
// 127.0.0.1 in a scratch directory of its own. No Ice in the test's process:
// a program of either mapping can use them.

#include <Child.h>
#include <Files.h>

#include <functional>
#include <string>

#include <sys/types.h>

// Path of client/examples/<name>.
std::string examplePath(const std::string& name);
// Its text, unchanged; throws if it cannot be read.
std::string example(const std::string& name);
// The text with every "-p <from>" made "-p <to>"; throws if there is none.
std::string withPort(const std::string& text, int from, int to);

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

// Runs icegridadmin with this configuration and these commands; throws with
// its output if it fails.
void icegridadmin(const std::string& config, const std::string& commands);

#endif
