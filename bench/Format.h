#ifndef BENCH_FORMAT_H
#define BENCH_FORMAT_H

// Figures as the log and the table show them.

#include <string>

double seconds(long long ns);
std::string fmt(double v, int prec = 1);
// The "met" column.
std::string yes(bool b);

#endif
