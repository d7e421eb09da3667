#include <admission/SocketTable.h>

namespace IceForward
{

SocketTable::Result
FallbackTable::find(const TcpEnds& ends, TcpSocket& socket)
{
    const Result r = _first.find(ends, socket);
    return r == Unavailable ? _fallback.find(ends, socket) : r;
}

void
FallbackTable::findAll(const std::vector<TcpEnds>& ends, std::vector<TcpSocket>& found, std::vector<Result>& results)
{
    _first.findAll(ends, found, results);
    if(!results.empty() && results[0] == Unavailable)
    {
        _fallback.findAll(ends, found, results);
    }
}

void
FallbackTable::quickFindAll(const std::vector<TcpEnds>& ends, std::vector<TcpSocket>& found,
                            std::vector<Result>& results)
{
    _first.quickFindAll(ends, found, results);
    if(!results.empty() && results[0] == Unavailable)
    {
        _fallback.quickFindAll(ends, found, results);
    }
}

void
SocketTable::findAll(const std::vector<TcpEnds>& ends, std::vector<TcpSocket>& found, std::vector<Result>& results)
{
    found.assign(ends.size(), TcpSocket());
    results.assign(ends.size(), NotFound);
    for(size_t i = 0; i < ends.size(); ++i)
    {
        results[i] = find(ends[i], found[i]);
    }
}

}
