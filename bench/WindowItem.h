#ifndef BENCH_WINDOW_ITEM_H
#define BENCH_WINDOW_ITEM_H

// Item 4: the dialog, a 1 ms probe timer and a driver that clicks, each
// scenario through the router, without it (the real dialog, whose ticker's
// oneway is synchronous) and with a client whose every call is asynchronous.
// Rows per scenario: the longest gap between two probes, through the router
// beside each client without it, and the time to exit.
// Then the router alone while other users attack its port: the longest gap
// and the time its teardown takes.

#include <vector>

struct Row;

// serverPort: the normal server; the others are started here.
void runWindowItem(int serverPort, std::vector<Row>& rows);

#endif
