#ifndef BENCH_MEMORY_ITEM_H
#define BENCH_MEMORY_ITEM_H

// Item 6: the resident size after 1,000 and after many forwarded oneways. It
// runs in a child process (this program with --memory-child), so that what
// the other items left behind is not counted.

#include <vector>

struct Row;

// In the parent: starts the child against the server and adds its row.
void runMemoryItem(int serverPort, std::vector<Row>& rows);

// In the child: prints "rss <requests at the server> <kB>" after 1,000
// oneways and after total; the result is the exit status.
int memoryChild(int serverPort, int total);

#endif
