#include <admission/DescriptorRecord.h>
#include <admission/DescriptorLook.h>

#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace IceForward
{

namespace
{

// How many likely numbers are looked at before every descriptor is: those
// of sockets, up to as many as a flood keeps open at once in the adapter,
// and a few past the highest number, for a socket and the one it accepted
// or connected to, with a few others the program opened meanwhile.
const size_t likelyLooks = 256;
const size_t pastTheHighest = 16;

// What fd holds now: false if nothing; inode 0 for what is no socket.
bool
heldAt(int fd, unsigned long& inode)
{
    struct stat st;
    if(fstat(fd, &st) != 0)
    {
        return false;
    }
    inode = S_ISSOCK(st.st_mode) ? static_cast<unsigned long>(st.st_ino) : 0;
    return true;
}

}

int
DescriptorRecord::find(unsigned long inode, bool thorough)
{
    const DescriptorLook look;
    const auto w = _where.find(inode);
    if(w != _where.end() && probe(w->second, inode))
    {
        return w->second;
    }
    for(int fd : likely())
    {
        if(probe(fd, inode))
        {
            return fd;
        }
    }
    if(!thorough)
    {
        return -1;
    }
    const std::map<unsigned long, int> held = scan();
    const auto found = held.find(inode);
    return found != held.end() ? found->second : -1;
}

int
DescriptorRecord::findWhere(const std::function<bool(int, unsigned long)>& wanted, unsigned long& inode)
{
    const DescriptorLook look;
    for(int fd : likely())
    {
        unsigned long now = 0;
        if(!heldAt(fd, now))
        {
            released(fd);
            continue;
        }
        record(fd, now);
        if(now != 0 && wanted(fd, now))
        {
            inode = now;
            return fd;
        }
    }
    return -1;
}

// The kernel gives a new descriptor the lowest number free: lowest first,
// the numbers free at the last look and those of sockets, which come and go
// far more often than files (one closed since is free again), then those
// past the highest.
std::vector<int>
DescriptorRecord::likely() const
{
    std::vector<int> numbers;
    auto f = _free.begin();
    auto h = _sockets.begin();
    while(numbers.size() < likelyLooks && (f != _free.end() || h != _sockets.end()))
    {
        numbers.push_back(h == _sockets.end() || (f != _free.end() && *f < *h) ? *f++ : *h++);
    }
    for(int fd = _top; numbers.size() < likelyLooks + pastTheHighest; ++fd)
    {
        numbers.push_back(fd);
    }
    return numbers;
}

std::map<unsigned long, int>
DescriptorRecord::scan()
{
    const DescriptorLook look;
    _held.clear();
    _where.clear();
    _sockets.clear();
    _free.clear();
    _top = 0;
    std::map<unsigned long, int> sockets;
    for(int fd : openDescriptors())
    {
        unsigned long inode = 0;
        if(heldAt(fd, inode))
        {
            record(fd, inode);
            if(inode != 0)
            {
                sockets[inode] = fd;
            }
        }
    }
    return sockets;
}

void
DescriptorRecord::released(int fd)
{
    const auto h = _held.find(fd);
    if(h != _held.end())
    {
        forgetWhere(h->second, fd);
        _held.erase(h);
        _sockets.erase(fd);
        _free.insert(fd);
    }
}

// Records what fd holds now; true if it is the socket with this inode.
bool
DescriptorRecord::probe(int fd, unsigned long inode)
{
    unsigned long now = 0;
    if(!heldAt(fd, now))
    {
        released(fd);
        return false;
    }
    record(fd, now);
    return now == inode;
}

void
DescriptorRecord::forgetWhere(unsigned long inode, int fd)
{
    const auto w = _where.find(inode);
    if(w != _where.end() && w->second == fd)
    {
        _where.erase(w);
    }
}

void
DescriptorRecord::record(int fd, unsigned long inode)
{
    const auto h = _held.find(fd);
    if(h != _held.end())
    {
        if(h->second == inode)
        {
            return;
        }
        forgetWhere(h->second, fd);
    }
    if(inode != 0)
    {
        _where[inode] = fd; // of several copies, the last one seen
        _sockets.insert(fd);
    }
    else
    {
        _sockets.erase(fd);
    }
    _held[fd] = inode;
    _free.erase(fd);
    for(; _top < fd; ++_top)
    {
        _free.insert(_top);
    }
    if(_top == fd)
    {
        ++_top;
    }
}

}
