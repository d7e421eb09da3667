#include <OriginalFailures.h>

#include <iomanip>
#include <random>
#include <sstream>

namespace IceForward
{

namespace
{

// A caller reads the failure in its reply callback, soon after the router
// relayed it (its middleware's retries included); a minute leaves it ample
// time. At most this many are kept, the newest, whatever a flood of failures.
const std::chrono::steady_clock::duration keepTime = std::chrono::seconds(60);
const size_t keepMost = 10000;

std::string
randomToken()
{
    std::random_device source; // the kernel's random numbers
    std::ostringstream os;
    os << std::hex << std::setfill('0');
    for(int i = 0; i < 4; ++i)
    {
        os << std::setw(8) << source();
    }
    return os.str();
}

}

bool
relayedAsItIs(const Ice::Exception& ex)
{
    return !dynamic_cast<const Ice::LocalException*>(&ex) || dynamic_cast<const Ice::RequestFailedException*>(&ex) ||
           dynamic_cast<const Ice::UnknownException*>(&ex);
}

OriginalFailures&
OriginalFailures::instance()
{
    // Never destroyed: a reply callback may ask while the process exits.
    static OriginalFailures* failures = new OriginalFailures;
    return *failures;
}

OriginalFailures::OriginalFailures() :
    _mark("\n[relayed by IceForward " + randomToken() + " #"),
    _next(1)
{
}

std::unique_ptr<Ice::Exception>
OriginalFailures::relayed(const std::string& text, const Ice::Exception& original)
{
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(_mutex);
    dropExpired(now);
    if(_kept.size() == keepMost)
    {
        _kept.pop_front();
    }
    const unsigned long long serial = _next++;
    std::unique_ptr<Ice::Exception> answer(
        new Ice::UnknownLocalException(__FILE__, __LINE__, text + _mark + std::to_string(serial) + "]"));
    _kept.push_back(Kept{serial, static_cast<Ice::UnknownLocalException&>(*answer).unknown, cloneOf(original),
                         now + keepTime});
    return answer;
}

std::unique_ptr<Ice::Exception>
OriginalFailures::originalOf(const Ice::Exception& ex)
{
    const Ice::UnknownLocalException* relayed = dynamic_cast<const Ice::UnknownLocalException*>(&ex);
    if(!relayed)
    {
        return nullptr;
    }
    const std::string::size_type mark = relayed->unknown.rfind(_mark);
    if(mark == std::string::npos)
    {
        return nullptr;
    }
    std::istringstream is(relayed->unknown.substr(mark + _mark.size()));
    unsigned long long serial = 0;
    char close = 0;
    if(!(is >> serial >> close) || close != ']' || is.peek() != std::char_traits<char>::eof())
    {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    dropExpired(std::chrono::steady_clock::now());
    if(_kept.empty() || serial < _kept.front().serial || serial > _kept.back().serial)
    {
        return nullptr;
    }
    const Kept& kept = _kept[serial - _kept.front().serial];
    // The whole text must be the one relayed under that number.
    return kept.text == relayed->unknown ? cloneOf(*kept.original) : nullptr;
}

void
OriginalFailures::dropExpired(std::chrono::steady_clock::time_point now)
{
    while(!_kept.empty() && _kept.front().expires <= now)
    {
        _kept.pop_front();
    }
}

}
