#ifndef BENCH_TRANSPORT_ITEMS_H
#define BENCH_TRANSPORT_ITEMS_H

// Items 1-3 for every kind of client, repeated; each figure is the median of
// the runs. The rows put the router beside the direct client and beside the
// better of the two Glacier2 modes.

#include <vector>

struct Row;

void runTransportItems(int serverPort, std::vector<Row>& rows);

#endif
