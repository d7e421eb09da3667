#ifndef THREADS_H
#define THREADS_H

#include <set>

#include <sys/types.h>

// The threads of this process.
std::set<pid_t> tasks();
// The calling thread's id, as tasks() names it.
pid_t currentTid();
// The memory this process has resident, in KB.
long residentKb();

#endif
