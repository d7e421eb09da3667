#include <RepeatedFailures.h>

#include <algorithm>
#include <sstream>
#include <tuple>

namespace IceForward
{

namespace
{

// How much longer than the caller's retry intervals a failure waits for its
// repeats: they come as soon as the reply is read, unless the caller's
// middleware is very busy.
const std::chrono::steady_clock::duration repeatMargin = std::chrono::seconds(2);

// What the caller's middleware does with a failure that comes back over the
// loopback connection: a failure of the forwarding arrives as an unknown
// exception, retried for an idempotent request like any local one; an
// object, facet or operation that does not exist arrives as itself, and of
// these only the first is retried, and only for a proxy without endpoints.
bool
callerRetries(const Ice::Current& current, const Ice::ObjectPrxPtr& target, const Ice::Exception& ex)
{
    if(current.requestId == 0 || !current.con || current.mode == Ice::ICE_ENUM(OperationMode, Normal))
    {
        return false;
    }
    if(dynamic_cast<const Ice::ObjectNotExistException*>(&ex))
    {
        return target->ice_getEndpoints().empty();
    }
    return !dynamic_cast<const Ice::RequestFailedException*>(&ex);
}

int
intervalOf(const std::string& value)
{
    std::istringstream is(value);
    int v = 0;
    if(!(is >> v) || !is.eof())
    {
        v = 0;
    }
    return v;
}

}

RepeatedFailures::RepeatedFailures(int retries, std::chrono::steady_clock::duration keep) :
    _retries(retries),
    _keep(keep)
{
}

RepeatedFailuresPtr
RepeatedFailures::fromProperties(const Ice::PropertiesPtr& properties)
{
    const Ice::StringSeq intervals =
        properties->getPropertyAsListWithDefault("Ice.RetryIntervals", Ice::StringSeq(1, "0"));
    if(intervals.empty() || intervalOf(intervals.front()) == -1)
    {
        return std::make_shared<RepeatedFailures>(intervals.empty() ? 1 : 0, repeatMargin);
    }
    std::chrono::steady_clock::duration wait = repeatMargin;
    for(const std::string& value : intervals)
    {
        wait += std::chrono::milliseconds(std::max(0, intervalOf(value)));
    }
    return std::make_shared<RepeatedFailures>(static_cast<int>(intervals.size()), wait);
}

bool
RepeatedFailures::Key::operator<(const Key& other) const
{
    return std::tie(connection, id, facet, operation, mode, ctx, inParams) <
           std::tie(other.connection, other.id, other.facet, other.operation, other.mode, other.ctx, other.inParams);
}

RepeatedFailures::Key
RepeatedFailures::keyOf(const Ice::Current& current, const std::vector<Ice::Byte>& inParams)
{
    return Key{current.con.get(), current.id, current.facet, current.operation, current.mode, current.ctx, inParams};
}

void
RepeatedFailures::relayed(const Ice::Current& current, const std::vector<Ice::Byte>& inParams,
                         const Ice::ObjectPrxPtr& target, const Ice::Exception& ex)
{
    if(_retries == 0 || !callerRetries(current, target, ex))
    {
        return;
    }
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(_mutex);
    dropExpired(now);
    Failure& f = _failures[keyOf(current, inParams)];
    // Requests alike that fail together are each sent again.
    f.connection = current.con;
    f.exception = cloneOf(ex);
    f.repeats += _retries;
    f.expires = now + _keep;
    // Every failure waits as long, so only a first one can expire sooner.
    if(_failures.size() == 1)
    {
        _nextExpiry = f.expires;
    }
}

std::unique_ptr<Ice::Exception>
RepeatedFailures::repeated(const Ice::Current& current, const std::vector<Ice::Byte>& inParams)
{
    if(current.requestId == 0 || current.mode == Ice::ICE_ENUM(OperationMode, Normal))
    {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    if(_failures.empty())
    {
        return nullptr;
    }
    dropExpired(std::chrono::steady_clock::now());
    std::map<Key, Failure>::iterator p = _failures.find(keyOf(current, inParams));
    if(p == _failures.end())
    {
        return nullptr;
    }
    std::unique_ptr<Ice::Exception> failure = cloneOf(*p->second.exception);
    if(--p->second.repeats == 0)
    {
        _failures.erase(p);
    }
    return failure;
}

void
RepeatedFailures::dropExpired(std::chrono::steady_clock::time_point now)
{
    if(_failures.empty() || now < _nextExpiry)
    {
        return;
    }
    std::chrono::steady_clock::time_point next;
    for(std::map<Key, Failure>::iterator p = _failures.begin(); p != _failures.end();)
    {
        if(p->second.expires <= now)
        {
            _failures.erase(p++);
        }
        else
        {
            if(next == std::chrono::steady_clock::time_point() || p->second.expires < next)
            {
                next = p->second.expires;
            }
            ++p;
        }
    }
    _nextExpiry = next;
}

}
