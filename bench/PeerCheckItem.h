#ifndef BENCH_PEER_CHECK_ITEM_H
#define BENCH_PEER_CHECK_ITEM_H

// Part of item 1: the router's door. What its check of a new loopback
// connection's other end costs, with few and with many descriptors open;
// how soon another user's connection is reset; and the client's own twoway
// latency while other processes hold the router's port up, against the
// same without them.

#include <vector>

struct Row;

void runPeerCheckItem(int serverPort, std::vector<Row>& rows);

#endif
