#ifndef HEAD_OF_LINE_CASES_H
#define HEAD_OF_LINE_CASES_H

// What the tests of one server's calls behind another's share in both of
// Ice's mappings: the calls outstanding to a server that never answers,
// the call to a healthy one made behind them, and how much later than alone
// it may complete.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Where the calls that never complete go.
enum class DeadServer
{
    FullBacklog,     // a listener whose accept queue is full: the connect never completes
    NeverValidating, // accepts the connection and never reads nor validates it
};

struct HeadOfLineCase
{
    DeadServer dead;
    std::string outstanding; // to the dead server, in order: 't' a twoway, 'o' a forwarded oneway
    bool healthyOneway;      // the healthy server's call: a forwarded oneway, else a twoway
};

inline std::string
nameOf(const HeadOfLineCase& c)
{
    const std::string outstanding = c.outstanding == "t" ? "ATwoway" : c.outstanding == "o" ? "AOneway" : "TenOneways";
    return std::string(c.healthyOneway ? "Oneway" : "Twoway") + "Behind" + outstanding + "To" +
           (c.dead == DeadServer::FullBacklog ? "FullBacklog" : "NeverValidating");
}

inline void
PrintTo(const HeadOfLineCase& c, std::ostream* os)
{
    *os << nameOf(c);
}

// Every dead server, every set of calls outstanding to it, either kind of healthy call.
inline std::vector<HeadOfLineCase>
headOfLineCases()
{
    std::vector<HeadOfLineCase> all;
    for(DeadServer dead : {DeadServer::FullBacklog, DeadServer::NeverValidating})
    {
        for(const std::string& outstanding : {std::string("t"), std::string("o"), std::string(10, 'o')})
        {
            for(bool healthyOneway : {false, true})
            {
                all.push_back({dead, outstanding, healthyOneway});
            }
        }
    }
    return all;
}

inline std::string
headOfLineCaseName(const ::testing::TestParamInfo<HeadOfLineCase>& info)
{
    return nameOf(info.param);
}

// The dead server's connect time-out: far longer than the test, so that its
// calls are still outstanding when the healthy call has completed.
const int deadConnectTimeout = 60000;
// The close bound of these tests' teardown: the dead server's calls are given that long.
const int headOfLineCloseBound = 300;

// How often the healthy call is timed, alone and behind; the fastest of
// each counts. A call held up behind the dead server is held up every time,
// for its connect time-out; the machine's load, shared with other tests,
// delays only some.
const int timedCalls = 5;

// The fastest of timedCalls runs of call.
inline std::chrono::steady_clock::duration
fastest(const std::function<void()>& call)
{
    auto best = std::chrono::steady_clock::duration::max();
    for(int i = 0; i < timedCalls; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        call();
        best = std::min(best, std::chrono::steady_clock::now() - start);
    }
    return best;
}

inline long long
us(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

// Whether the healthy call, fastest behind the dead server's calls, kept
// to its time alone.
inline bool
keptItsTime(std::chrono::steady_clock::duration alone, std::chrono::steady_clock::duration behind)
{
    return behind <= 2 * alone + std::chrono::milliseconds(50);
}

// The teardown with a dead target's calls queued first: then this many
// forwarded oneways to a healthy server, all of which must arrive.
const std::string deadFirstCalls = "t" + std::string(5, 'o');
const int healthyOnewaysAtTeardown = 200;
const int deadFirstCloseBound = 500;

// The failure a forwarded oneway cut off by the teardown is reported with,
// as Ice reports a direct one.
const char* const teardownFailure = "::Ice::CommunicatorDestroyedException";

#endif
