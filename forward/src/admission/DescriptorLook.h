#ifndef DESCRIPTOR_LOOK_H
#define DESCRIPTOR_LOOK_H

// Looks at this process's descriptors, and copies of the sockets they hold.

#include <admission/TcpEnds.h>

#include <unistd.h>

namespace IceForward
{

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
// A new descriptor (close-on-exec) for the socket with this inode, seen
// last at fd; -1 if fd no longer refers to it. When the process has no
// descriptor left, the one kept spare (keepSpareDescriptor) is used.
int duplicateSocket(unsigned long inode, int fd);
// Keeps a descriptor spare from now on, for duplicateSocket.
void keepSpareDescriptor();

// Runs f on a descriptor of our own for the socket seen at seenAt, unless it
// is closed meanwhile; false then.
template<class F>
bool
onSocket(unsigned long inode, int seenAt, F f)
{
    const int fd = duplicateSocket(inode, seenAt);
    if(fd < 0)
    {
        return false;
    }
    f(fd);
    close(fd);
    return true;
}

}

#endif
