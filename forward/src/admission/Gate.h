#ifndef GATE_H
#define GATE_H

#include <Ice/Ice.h>

#include <string>

namespace IceForward
{

// What keeps the bytes a connection to the adapter sends from the
// middleware until the door keeper admits it. It is set on the listener
// before the adapter accepts anything, and every connection the listener
// accepts inherits it. Where the kernel takes it, a socket filter keeps every
// payload byte out of the socket; where it refuses one (an unprivileged
// process on a kernel that keeps TCP socket filters to CAP_NET_ADMIN), a
// receive window at the kernel's minimum bounds what the sender gets
// acknowledged, about 1 KB.
class Gate
{
public:
    // Closes it on listener (-1: there is none), then resets every connection
    // queued there already: those came through no gate. Call it before the
    // adapter is activated, while nothing but the door keeper accepts.
    explicit Gate(int listener);

    // Closes it on a listener the adapter made anew (when it gave the
    // first up), the same way; what that one queued meanwhile, which the
    // adapter may be accepting, is left to the door keeper.
    void closeOn(int listener) const;

    // Opens it on the socket of an admitted connection, which then runs at
    // full speed.
    void open(int fd) const;

    // Whether the socket filter holds: no byte of a refused connection is
    // even acknowledged.
    bool filtered() const { return _filterError == 0; }

    // What it does not hold, for the program's log; empty where it all holds.
    std::string weakness() const;

private:
    int _filterError; // 0: the filter holds
    int _windowError; // 0: the small window holds (only tried without the filter)
};

// Reads and drops what a refused connection's socket holds, so that the
// middleware finds nothing left to read on it.
void drain(int fd);

}

#endif
