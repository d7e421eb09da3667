#ifndef BENCH_PROCESS_H
#define BENCH_PROCESS_H

// Processes and sockets of the bench, all on 127.0.0.1. Child processes and
// the peers that refuse or swallow connections are the tests' own.

#include <Child.h>
#include <Net.h>

#include <chrono>

long long nowNs(); // steady clock, the same for every process on the machine

// Waits for the child's "ready: PORT" line; throws on failure.
int waitReady(Child&, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// True once something accepts TCP connections on the port, within the time-out.
bool waitListening(int port, std::chrono::milliseconds timeout);

// Resident set size of this process, in kB.
long rssKb();

#endif
