#ifndef OWN_SOCKETS_H
#define OWN_SOCKETS_H

// The sockets this process holds, seen through its own descriptors.

#include <admission/DescriptorRecord.h>
#include <admission/TcpEnds.h>

#include <functional>
#include <map>
#include <mutex>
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

    bool holds(unsigned long inode) const { return descriptorOf(inode) >= 0; }
    // A descriptor of the socket with this inode, -1 if this process holds
    // none (or held it before). Not thorough: only the likely descriptors
    // are looked at, so -1 may also mean that it was not among them.
    int descriptorOf(unsigned long inode, bool thorough = true) const;
    // Among the likely descriptors, one of a socket made since this was
    // made that wanted takes (given its descriptor), with its inode; -1 if none.
    int descriptorWhere(const std::function<bool(int)>& wanted, unsigned long& inode) const;
    // The socket last seen at fd is gone (a hint: its number is taken next).
    void released(int fd) const;
    // Those held now, by inode, with the descriptor of each: one look at every descriptor.
    std::map<unsigned long, int> heldNow() const;

private:
    std::set<unsigned long> _before;
    mutable std::mutex _mutex;
    mutable DescriptorRecord _record;
};

// Shuts down both ways each connected socket of own's whose ends chosen
// picks: its owner's next read sees the end of the stream, its next send
// fails, whatever the peer does.
void shutDownEach(const OwnSockets& own, const std::function<bool(const TcpEnds&)>& chosen);

}

#endif
