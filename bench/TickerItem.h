#ifndef BENCH_TICKER_ITEM_H
#define BENCH_TICKER_ITEM_H

// Item 4's CPU rows: the CPU time the client process spends per oneway while
// "Send Oneway" ticks, 10 times a second, through the router and with each
// client without it. Each runs in a child process (this program with
// --ticker-child), so that nothing else of the bench is counted.

#include <WindowClient.h>

#include <vector>

struct Row;

// In the parent: runs a child per client against the server and adds the row.
void runTickerItem(int serverPort, std::vector<Row>& rows);

// In the child: ticks for that long after a second's warm-up, then prints
// "cpu <ns> ticks <n>"; the result is the exit status.
int tickerChild(int serverPort, WindowKind kind, double seconds);

#endif
