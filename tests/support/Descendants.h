#ifndef DESCENDANTS_H
#define DESCENDANTS_H

// The processes this one started, and those they started in turn.

#include <set>

#include <sys/types.h>

// From now on an orphan among them, such as a helper a compositor launched
// and left behind, becomes our child instead of init's, so that it stays
// among our descendants.
void adoptOrphans();

// Those still running, ended ones not yet reaped aside.
std::set<pid_t> runningDescendants();

#endif
