#include <admission/ReportedConnections.h>

namespace IceForward
{

void
ReportedConnections::opened(const TcpEnds& ends)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if(_open.insert(ends).second)
    {
        _changed.notify_all();
        if(_opened)
        {
            _opened(ends);
        }
    }
}

void
ReportedConnections::closed(const TcpEnds& ends)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _open.erase(ends);
}

std::set<TcpEnds>
ReportedConnections::openNow() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _open;
}

bool
ReportedConnections::reported(const TcpEnds& accepted) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    // The opening side's own end is the accepted connection's remote one.
    return _open.count(accepted.reversed());
}

bool
ReportedConnections::waitReported(const TcpEnds& accepted, std::chrono::steady_clock::time_point until) const
{
    const TcpEnds wanted = accepted.reversed();
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_until(lock, until, [&] { return _open.count(wanted) != 0; });
}

void
ReportedConnections::onOpened(const std::function<void(const TcpEnds&)>& opened)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _opened = opened;
}

void
ReportedConnections::accepted(const TcpEnds& ends)
{
    // Far more than a door keeper that keeps up has to take at once.
    const size_t most = 65536;
    std::lock_guard<std::mutex> lock(_mutex);
    if(!_wakeAccepted)
    {
        return; // nobody takes them
    }
    if(_accepted.size() >= most)
    {
        _acceptedDropped = true;
        return;
    }
    _accepted.push_back(ends);
    if(_accepted.size() == 1)
    {
        _wakeAccepted();
    }
}

bool
ReportedConnections::takeAccepted(std::vector<TcpEnds>& accepted)
{
    std::lock_guard<std::mutex> lock(_mutex);
    accepted.swap(_accepted);
    _accepted.clear();
    const bool complete = !_acceptedDropped;
    _acceptedDropped = false;
    return complete;
}

void
ReportedConnections::establishing(int port)
{
    std::lock_guard<std::mutex> lock(_mutex);
    ++_establishing[port];
}

void
ReportedConnections::established(int port)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto e = _establishing.find(port);
    if(e != _establishing.end() && --e->second <= 0)
    {
        _establishing.erase(e);
    }
}

bool
ReportedConnections::establishingTo(int port) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _establishing.count(port) != 0;
}

bool
ReportedConnections::mayBeOpened(const TcpEnds& accepted, int port) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _establishing.count(port) != 0 || _open.count(accepted.reversed()) != 0;
}

bool
ReportedConnections::arrived(const TcpEnds& ends)
{
    std::shared_ptr<const std::function<bool(const TcpEnds&)>> check;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        check = _arrival;
    }
    if(check && (*check)(ends))
    {
        return true;
    }
    if(ends.remotePort != 0)
    {
        accepted(ends);
    }
    return false;
}

void
ReportedConnections::onArrival(const std::function<bool(const TcpEnds&)>& refused)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _arrival = refused ? std::make_shared<const std::function<bool(const TcpEnds&)>>(refused) : nullptr;
}

void
ReportedConnections::onAccepted(const std::function<void()>& wake)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _wakeAccepted = wake;
    if(!wake)
    {
        _accepted.clear();
    }
}

}
