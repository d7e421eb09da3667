#ifndef BENCH_TICKER_ITEM_H
#define BENCH_TICKER_ITEM_H

// Item 4's CPU row: the CPU time the client process spends per oneway while
// the real dialog's "Send Oneway" ticks, 10 times a second, through the
// router and directly. Each runs in a child process (this program with
// --ticker-child), so that nothing else of the bench is counted.

#include <vector>

struct Row;

// In the parent: runs both children against the server and adds the row.
void runTickerItem(int serverPort, std::vector<Row>& rows);

// In the child: ticks for that long after a second's warm-up, then prints
// "cpu <ns> ticks <n>"; the result is the exit status.
int tickerChild(int serverPort, bool viaRouter, double seconds);

#endif
