#include <CallMeasures.h>
#include <Clients.h>
#include <LatencyPlot.h>
#include <Options.h>
#include <Process.h>

#include <algorithm>
#include <fstream>
#include <iostream>

using namespace std::chrono_literals;

namespace
{

// Percentiles drawn per client, 0 to 99.9: the slowest 0.1 % are single
// stalls of the machine and would only stretch the axis.
const int steps = 1000;

// Kinds with samples, as gnuplot data blocks: percent, then latency in us.
void
writeData(const std::vector<double> (&samples)[4], const std::string& path)
{
    std::ofstream out(path);
    for(std::vector<double> us : samples)
    {
        if(us.empty())
        {
            continue;
        }
        // Several runs' samples, each run sorted on its own.
        std::sort(us.begin(), us.end());
        for(int i = 0; i < steps; ++i)
        {
            const double fraction = static_cast<double>(i) / steps;
            out << 100 * fraction << ' ' << percentile(us, fraction) << '\n';
        }
        out << "\n\n";
    }
}

// The output and data files come in as ARG1 and ARG2 (gnuplot -c).
std::string
script(const std::vector<double> (&samples)[4])
{
    size_t calls = 0;
    std::string plot;
    int block = 0;
    for(int k = 0; k < 4; ++k)
    {
        if(samples[k].empty())
        {
            continue;
        }
        calls = samples[k].size();
        plot += std::string(plot.empty() ? "plot" : ",") + " ARG2 index " + std::to_string(block++) +
                " using 2:1 with lines linewidth 2 title \"" + kindNames[k] + "\"";
    }
    return "set terminal svg size 800,480 dynamic font \"sans,12\" background rgb \"white\"\n"
           "set encoding utf8\n"
           "set output ARG1\n"
           "set title \"Twoway latency, one call at a time: " + std::to_string(calls) +
           " calls per client, up to the 99.9th percentile\"\n"
           "set xlabel \"latency, µs (logarithmic)\"\n"
           "set ylabel \"calls that took at most that long, %\"\n"
           "set logscale x\n"
           "set autoscale xfix\n"
           "set xtics (10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000)\n"
           "set grid xtics mxtics ytics\n"
           "set yrange [0:100]\n"
           "set key right bottom\n" +
           plot + "\n";
}

}

void
plotLatency(const std::vector<double> (&samples)[4], const std::string& svg)
{
    const std::string data = options.workDir + "/latency.dat";
    const std::string commands = options.workDir + "/latency.gp";
    const std::string log = options.workDir + "/gnuplot.log";
    writeData(samples, data);
    std::ofstream(commands) << script(samples);
    Child gnuplot({"gnuplot", "-c", commands, svg, data}, log);
    if(!gnuplot.wait(60s) || gnuplot.exitCode() != 0)
    {
        // The work directory goes at the end of the run, so its log is shown here.
        std::ifstream in(log);
        std::cerr << "gnuplot failed to draw " << svg << " (scripts/install-deps --bench installs gnuplot-nox):\n"
                  << in.rdbuf() << std::endl;
        return;
    }
    std::cerr << "latency distribution: " << svg << std::endl;
}
