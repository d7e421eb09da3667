#ifndef DESCRIPTOR_RECORD_H
#define DESCRIPTOR_RECORD_H

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace IceForward
{

// What each descriptor of this process held when it was last looked at, so
// that finding the descriptor of a socket costs a few looks instead of one
// per descriptor open. The kernel gives a new descriptor the lowest number
// free, so a socket opened since the last look is most likely at one of the
// numbers that were free then, or that held a socket (sockets come and go);
// only when none of those has it is every descriptor looked at again.
// Not thread-safe: its owner locks.
class DescriptorRecord
{
public:
    // A descriptor that refers to the socket with this inode now, -1 if
    // none; thorough: every descriptor is looked at when the likely ones
    // don't have it (else -1 may only mean "not among the likely ones").
    int find(unsigned long inode, bool thorough);
    // Among the likely descriptors only, one of a socket that wanted takes
    // (given its descriptor and inode), with that inode; -1 if none.
    int findWhere(const std::function<bool(int, unsigned long)>& wanted, unsigned long& inode);
    // Every socket held now, by inode, with its descriptor: one look at
    // each descriptor, which the record then holds.
    std::map<unsigned long, int> scan();
    // The socket last seen at fd is gone: the number is among the first
    // to look at for the next one.
    void released(int fd);

private:
    std::vector<int> likely() const;
    bool probe(int fd, unsigned long inode);
    void record(int fd, unsigned long inode);
    void forgetWhere(unsigned long inode, int fd);

    std::map<int, unsigned long> _held;  // by descriptor: the socket's inode, 0 for what is no socket
    std::map<unsigned long, int> _where; // by inode: its descriptor
    std::set<int> _free;                 // numbers below _top that held nothing
    std::set<int> _sockets;              // numbers that held a socket
    int _top = 0;                        // past the highest number held
};

// The descriptors this process has open, as the kernel lists them.
std::vector<int> openDescriptors();

}

#endif
