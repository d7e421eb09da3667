#ifndef BENCH_HEAD_OF_LINE_ITEM_H
#define BENCH_HEAD_OF_LINE_ITEM_H

// Item 7: a healthy server's twoway latency while calls to a black hole (a
// listener whose accept queue is full) are outstanding, through the router
// and direct, both with the shipped config and every call to the black
// hole asynchronous, as a program with several servers makes them.

#include <vector>

struct Row;

void runHeadOfLineItem(int serverPort, std::vector<Row>& rows);

#endif
