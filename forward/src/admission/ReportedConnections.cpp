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
ReportedConnections::accepted()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if(_wakeAccepted)
    {
        _wakeAccepted();
    }
}

void
ReportedConnections::onAccepted(const std::function<void()>& wake)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _wakeAccepted = wake;
}

}
