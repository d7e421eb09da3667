/*
 * Prints the bench's outcome: a line about the machine, a line about the run's length, and the
 * collected rows as a Markdown table. The table is made in two passes over the rows, the first to
 * find each column's width and the second to print, so all rows must be there before it starts.
 */
#include <Format.h>
#include <Options.h>
#include <Results.h>

#include <IceUtil/Config.h>

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace
{

// Markdown, with the columns padded to their widest cell.
void
printTable(const std::vector<Row>& rows)
{
    // The order has to match that of the fields in cells below, as both are indexed by column.
    const char* head[] = {"#", "measure", "router", "compared with", "ratio", "target", "met"};
    size_t w[7];
    for(int i = 0; i < 7; ++i)
    {
        w[i] = std::strlen(head[i]);
    }
    auto cells = [](const Row& r) {
        return std::vector<std::string>{r.item, r.measure, r.router, r.comparison, r.ratio, r.target, r.met};
    };
    for(const Row& r : rows)
    {
        std::vector<std::string> c = cells(r);
        for(int i = 0; i < 7; ++i)
        {
            w[i] = std::max(w[i], c[i].size());
        }
    }
    auto line = [&](const std::vector<std::string>& c) {
        std::cout << "|";
        for(int i = 0; i < 7; ++i)
        {
            // The subtraction is unsigned, so it relies on the first pass having seen each cell.
            // Width 7 and "ok" give five spaces.
            std::cout << " " << c[i] << std::string(w[i] - c[i].size(), ' ') << " |";
        }
        std::cout << "\n";
    };
    line({head[0], head[1], head[2], head[3], head[4], head[5], head[6]});
    std::vector<std::string> rule;
    for(int i = 0; i < 7; ++i)
    {
        rule.push_back(std::string(w[i], '-'));
    }
    line(rule);
    for(const Row& r : rows)
    {
        line(cells(r));
    }
    std::cout.flush();
}

}

std::string
machine()
{
    std::string cpu = "?";
    std::ifstream in("/proc/cpuinfo");
    std::string l;
    while(std::getline(in, l))
    {
        if(l.compare(0, 10, "model name") == 0)
        {
            // Skips the colon and the space after it. Without such a line the model stays "?".
            cpu = l.substr(l.find(':') + 2);
            break;
        }
    }
    long memKb = 0;
    std::ifstream mi("/proc/meminfo");
    std::string key;
    // Takes the total from the first line, in kB: 16777216 comes out as 16 GiB.
    mi >> key >> memKb;
    std::ostringstream os;
    os << "nproc " << std::thread::hardware_concurrency() << ", CPU " << cpu << ", memory "
       << fmt(static_cast<double>(memKb) / 1024 / 1024) << " GiB, Ice " << ICE_STRING_VERSION << ", Qt " << qVersion();
    return os.str();
}

void
printResults(const std::vector<Row>& rows)
{
    std::cout << "\nmachine: " << machine() << "\n";
    // Smoke is tested first, as its values win when both flags are given.
    std::cout << (options.smoke ? "smoke run" : options.quick ? "quick run" : "full run") << ", " << options.reps
              << " run(s) of items 1-3 (medians), " << options.latencyCalls << " timed calls after "
              << options.warmup << " warm-up\n\n";
    printTable(rows);
}
