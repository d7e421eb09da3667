#ifndef TEARDOWN_CASES_H
#define TEARDOWN_CASES_H

// What the teardown tests share in both of Ice's mappings: the calls a
// program sends before it tears down, and where to.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

struct TeardownCase
{
    const char* name;
    std::string calls; // 'o' a forwarded oneway, 't' a twoway, written before the next call
    bool blackHole;    // the target never accepts the connection
};

inline void
PrintTo(const TeardownCase& c, std::ostream* os)
{
    *os << c.name;
}

inline const std::vector<TeardownCase>&
teardownCases()
{
    static const std::vector<TeardownCase> cases = {
        {"Oneways", std::string(50, 'o'), false},
        {"TwowayOnewaysTwoway", "t" + std::string(20, 'o') + "t", false},
        {"OnewaysToABlackHole", std::string(10, 'o'), true},
        {"TwowayAndOnewaysToABlackHole", "t" + std::string(10, 'o'), true},
    };
    return cases;
}

inline std::string
teardownCaseName(const ::testing::TestParamInfo<TeardownCase>& info)
{
    return info.param.name;
}

// The bound of the black hole's cases, and one the others never reach: they
// end as soon as their calls are sent on.
const int shortBound = 500;
const int longBound = 20000;

// The names of the oneways among the calls sent, in order.
inline std::vector<std::string>
onewaysOf(const TeardownCase& k, const std::vector<std::string>& sent)
{
    std::vector<std::string> oneways;
    for(size_t i = 0; i < sent.size(); ++i)
    {
        if(k.calls[i] == 'o')
        {
            oneways.push_back(sent[i]);
        }
    }
    return oneways;
}

#endif
