#ifndef BENCH_LATENCY_PLOT_H
#define BENCH_LATENCY_PLOT_H

// Item 1's twoway latency distribution of each client, drawn as an SVG with gnuplot.

#include <string>
#include <vector>

// samples: each kind's call times in us (Kind order); empty ones are left out. A failure is reported on stderr; the bench goes on.
void plotLatency(const std::vector<double> (&samples)[4], const std::string& svg);

#endif
