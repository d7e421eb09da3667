#ifndef BENCH_RESULTS_H
#define BENCH_RESULTS_H

// The one table the bench prints, and the machine it ran on.

#include <string>
#include <vector>

// One line of the table: the router's figure beside what it is compared with.
struct Row
{
    std::string item, measure, router, comparison, ratio, target, met;
};

// CPUs, CPU model, memory, Ice and Qt versions.
std::string machine();

// The machine, the length of the run and the table, on stdout.
void printResults(const std::vector<Row>& rows);

#endif
