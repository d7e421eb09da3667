#ifndef BENCH_WINDOW_ITEM_H
#define BENCH_WINDOW_ITEM_H

// Item 4: the real dialog, a 1 ms probe timer and a driver that clicks, each
// scenario through the router and without it. A row per scenario: the
// longest gap between two probes, through the router beside without it.

#include <vector>

struct Row;

// serverPort: the normal server; the others are started here.
void runWindowItem(int serverPort, std::vector<Row>& rows);

#endif
