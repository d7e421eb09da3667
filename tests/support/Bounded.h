#ifndef BOUNDED_H
#define BOUNDED_H

// A wait a hang must not outlast, for either Ice mapping's tests: it needs
// nothing of Ice.

#include <chrono>
#include <functional>

// Runs f on a thread of its own. If it has not returned within the limit the
// test program ends, so a hang fails the test instead of stalling the suite.
void bounded(const char* what, const std::function<void()>& f, std::chrono::seconds limit);

#endif
