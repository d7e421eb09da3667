#ifndef BENCH_ATTACKERS_H
#define BENCH_ATTACKERS_H

// Other users' processes against a client's in-process router (bench_attacker).

#include <Child.h>

#include <Ice/Ice.h>

#include <memory>
#include <string>
#include <vector>

// The loopback port the router listens on.
int routerPort(const Ice::RouterPrx&);

// One bench_attacker run; its stderr goes to attacker.log in the work directory.
std::unique_ptr<Child> startAttacker(const std::vector<std::string>& args);

// For as long as it lives: one process holds 1000 connections to the port
// and opens a new one for each that is reset, another keeps 50 sending
// compressed padding and a message held a byte short. Both are running
// when the constructor returns.
class Attackers
{
public:
    explicit Attackers(int port);

private:
    std::unique_ptr<Child> _holder;
    std::unique_ptr<Child> _padder;
};

#endif
