#include <admission/DescriptorLook.h>
#include <admission/OwnSockets.h>

#include <sys/socket.h>
#include <unistd.h>

namespace IceForward
{

OwnSockets::OwnSockets()
{
    for(const auto& held : _record.scan())
    {
        _before.insert(held.first);
    }
}

int
OwnSockets::descriptorOf(unsigned long inode, bool thorough) const
{
    if(inode == 0 || _before.count(inode))
    {
        return -1;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    return _record.find(inode, thorough);
}

int
OwnSockets::descriptorWhere(const std::function<bool(int)>& wanted, unsigned long& inode) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _record.findWhere([&](int fd, unsigned long at) { return !_before.count(at) && wanted(fd); }, inode);
}

void
OwnSockets::released(int fd) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    _record.released(fd);
}

std::map<unsigned long, int>
OwnSockets::heldNow() const
{
    // Looked at without the lock, which others' quick looks need meanwhile.
    DescriptorRecord fresh;
    std::map<unsigned long, int> held = fresh.scan();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _record = fresh;
    }
    for(unsigned long before : _before)
    {
        held.erase(before);
    }
    return held;
}

void
shutDownEach(const OwnSockets& own, const std::function<bool(const TcpEnds&)>& chosen)
{
    for(const auto& held : own.heldNow())
    {
        TcpEnds ends;
        if(!connectedEnds(held.second, held.first, ends) || !chosen(ends))
        {
            continue;
        }
        // Through a copy that is that socket for sure: the descriptor may
        // have been closed and reused since it was seen.
        const int copy = duplicateSocket(held.first, held.second);
        if(copy >= 0)
        {
            shutdown(copy, SHUT_RDWR);
            close(copy);
        }
    }
}

}
