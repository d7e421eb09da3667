#ifndef OWN_DESCRIPTORS_H
#define OWN_DESCRIPTORS_H

// The sockets this process holds, seen through its own descriptors.

#include <admission/TcpEnds.h>

#include <functional>
#include <map>
#include <set>

namespace IceForward
{

// The sockets this process holds through its descriptors, less those it
// held when this was made: those it inherited or had before, which another
// process may share.
class OwnSockets
{
public:
    OwnSockets();

    bool holds(unsigned long inode) const;
    // Those held now, by inode, with the descriptor of each: one look for many.
    std::map<unsigned long, int> heldNow() const;

private:
    std::set<unsigned long> _before;
};

// While it lives, this thread looks at descriptors that Ice's threads open
// and close without a lock between them. The kernel orders those calls,
// and each look checks the socket's inode before and after, so a
// descriptor closed and reused meanwhile is never taken for the socket it
// was. ThreadSanitizer, which takes any such use for a race, is told not
// to watch this thread's accesses meanwhile.
class DescriptorLook
{
public:
    DescriptorLook();
    ~DescriptorLook();
    DescriptorLook(const DescriptorLook&) = delete;
    DescriptorLook& operator=(const DescriptorLook&) = delete;
};

// The inode of the socket a descriptor refers to, 0 if it is none.
unsigned long socketInode(int fd);
// The ends of the TCP socket at fd, if fd still refers to the socket with
// this inode and it is connected (no listener).
bool connectedEnds(int fd, unsigned long inode, TcpEnds& ends);
// A new descriptor (close-on-exec) for the socket with this inode that this
// process holds, -1 if it holds none; fd: where it was seen last, if known.
int duplicateSocket(unsigned long inode, int fd = -1);
// Shuts down both ways each connected socket of own's whose ends chosen
// picks: its owner's next read sees the end of the stream, its next send
// fails, whatever the peer does.
void shutDownEach(const OwnSockets& own, const std::function<bool(const TcpEnds&)>& chosen);

}

#endif
