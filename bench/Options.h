#ifndef BENCH_OPTIONS_H
#define BENCH_OPTIONS_H

// The command line of hello_bench, and how long each item runs.

#include <string>

struct Options
{
    bool quick = false;
    bool smoke = false;
    // Run as root, the bench first becomes an ordinary user, as the client's
    // users run it; its attackers are then other processes of that user.
    bool ordinaryUser = false;
    bool glacier2 = true;
    std::string config;   // the shipped client config
    std::string program;  // this program, which item 6 starts again as its memory child
    std::string binDir;   // where bench_server and bench_client are
    std::string workDir;  // scratch: configs and child logs
    std::string attacker; // bench_attacker as run, if not the one in binDir
    int memoryChildPort = 0; // non-zero: this process is item 6's memory child
    int tickerChildPort = 0; // non-zero: this process is item 4's ticker child
    std::string tickerClient = "router"; // the ticker child's client: "router", "direct" or "async"
    int reps = 3;
    int latencyCalls = 20000;
    int warmup = 2000;
    double throughputSeconds = 2.0;
    double windowSeconds = 10.0;
    int windowClicks = 1000;
    int teardownCalls = 100;
    int memoryOneways = 200000;
    std::string only;           // items to run, e.g. "123"; empty: all
    std::string kinds = "drbu"; // items 1-3: direct, router, glacier2 buffered, unbuffered
    std::string plot;           // where item 1 draws its latency distribution (SVG); empty: nowhere
};

extern Options options;

// False on an unknown option or a missing --config.
bool parseOptions(int argc, char* argv[]);
// Shortens the run for --quick and --smoke, and leaves Glacier2 out if it is
// not installed. Not for the memory child, which is told its count.
void fitRunLength();
// Prints the usage; the result is the exit status.
int usage();

// Whether --only selects the item; all are selected without it.
bool wanted(char item);

#endif
