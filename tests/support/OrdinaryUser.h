#ifndef ORDINARY_USER_H
#define ORDINARY_USER_H

// The client as its users run it: as themselves, without privileges.

#include <string>

#include <sys/types.h>

// Run as root, the process becomes an ordinary user for good: no groups,
// every id that user's (not nobody, whom the intruders become, so that they
// stay another user), no capabilities, and its /proc files its own again,
// as a process started by that user has them. Run as any other user it does
// nothing. Call it first, before any communicator or thread exists; what
// the process writes afterwards goes where that user may write (/tmp).
// Empty, or why it could not.
std::string runAsOrdinaryUser();

// Hands a directory and all in it to that ordinary user, so that the
// process, once it has become that user, can run what it holds and remove
// it. No-op unless run as root.
void giveToOrdinaryUser(const std::string& dir);

// That ordinary user's group, which it alone is in.
gid_t ordinaryUserGroup();

// Whether this process may set a classic socket filter on a TCP socket:
// not an unprivileged one on a kernel that keeps that to CAP_NET_ADMIN.
bool tcpSocketFilterAllowed();

// What a program printed, without the one warning the router logs where
// the kernel refuses it that filter (a line of its own): for the cases that
// check that a program prints nothing but what they expect, as any user.
std::string withoutWeakGateWarning(const std::string& output);

#endif
