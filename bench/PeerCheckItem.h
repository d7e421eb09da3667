#ifndef BENCH_PEER_CHECK_ITEM_H
#define BENCH_PEER_CHECK_ITEM_H

// Part of item 1: what the router's check of a new loopback connection's
// other end costs. It runs once per connection, before its first request.

#include <vector>

struct Row;

void runPeerCheckItem(std::vector<Row>& rows);

#endif
