#ifndef BENCH_TEARDOWN_ITEM_H
#define BENCH_TEARDOWN_ITEM_H

// Item 5: the client program (bench_client), its window closed with calls
// outstanding; how long it takes to exit, against a server that never
// replies, a black hole (also with oneways queued on it) and a server that
// never reads (also with its receive side full), the last two with a config
// that sets no time-outs; and the library's teardown() with 1,000 forwarded
// oneways queued behind a slow target, within the close bound and beyond it.

#include <vector>

struct Row;

void runTeardownItem(std::vector<Row>& rows);

#endif
