#ifndef BENCH_CALL_MEASURES_H
#define BENCH_CALL_MEASURES_H

// Items 1-3 on one client. Each is bounded in calls and in time.

#include <Hello.h>

#include <vector>

class Counter;

// Item 1: synchronous twoways, one at a time, after a warm-up: the time of
// each, in us, in ascending order.
std::vector<double> latency(const Demo::HelloPrx& hello);
// The value below which that fraction of the sorted samples lies.
double percentile(const std::vector<double>& sorted, double fraction);
// Item 2: oneways as fast as one thread sends them, per second as counted at
// the server (the client only queues them).
double onewayRate(const Demo::HelloPrx& oneway, Counter& counter, long long& sent, long long& arrived);
// Item 3: calls per second with 64 asynchronous twoways kept outstanding.
double outstanding64(const Demo::HelloPrx& hello, long long& errors);

#endif
