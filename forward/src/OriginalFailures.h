#ifndef ORIGINAL_FAILURES_H
#define ORIGINAL_FAILURES_H

#include <Ice/Ice.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace IceForward
{

// A copy of the failure: the C++98 mapping's clone is a bare pointer, the
// C++11 one's a std::unique_ptr, and this takes either.
inline std::unique_ptr<Ice::Exception>
cloneOf(const Ice::Exception& ex)
{
    return std::unique_ptr<Ice::Exception>(ex.ice_clone());
}

// The failures this process's routers relayed, kept a while so that a
// caller can have the original back: over the loopback connection it
// travels as the text of an Ice::UnknownLocalException only. That text ends
// in a mark with a number and this process's token, drawn at random once,
// so that no text from elsewhere (a server's, another process's) is taken
// for one of ours.
class OriginalFailures
{
public:
    // The one of the process.
    static OriginalFailures& instance();

    // What the caller is answered with: text (the failure as the router
    // words it) as an UnknownLocalException, marked as standing for original.
    std::unique_ptr<Ice::Exception> relayed(const std::string& text, const Ice::Exception& original);

    // The original behind a failure that relayed() made in this process and
    // that is still kept; null for any other.
    std::unique_ptr<Ice::Exception> originalOf(const Ice::Exception&);

private:
    OriginalFailures();

    struct Kept
    {
        unsigned long long serial;
        std::string text; // the relayed text, mark and all
        std::unique_ptr<Ice::Exception> original;
        std::chrono::steady_clock::time_point expires;
    };

    void dropExpired(std::chrono::steady_clock::time_point now);

    const std::string _mark; // the mark's start, with the token
    std::mutex _mutex;
    std::deque<Kept> _kept; // oldest first, serials in a row
    unsigned long long _next;
};

// Whether the router relays this failure as it is: the caller's middleware
// then gets it as such (a missing object, facet or operation), or as the
// same text (a server's unknown exception), as without the router.
bool relayedAsItIs(const Ice::Exception&);

}

#endif
