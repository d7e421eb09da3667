#ifndef BENCH_TEARDOWN_ITEM_H
#define BENCH_TEARDOWN_ITEM_H

// Item 5: the client program (bench_client), its window closed with calls
// outstanding; how long it takes to exit, against a server that never
// replies and against a black hole.

#include <vector>

struct Row;

void runTeardownItem(std::vector<Row>& rows);

#endif
