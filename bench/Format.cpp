/*
 * Converts nanoseconds to seconds and turns numbers and outcomes into text for the results.
 */
#include <Format.h>

#include <cstdio>

double
seconds(long long ns)
{
    return static_cast<double>(ns) / 1e9;
}

std::string
fmt(double v, int prec)
{
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.*f", prec, v);
    return buf;
}

std::string
yes(bool b)
{
    return b ? "yes" : "NO";
}
