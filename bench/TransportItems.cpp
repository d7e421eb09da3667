/*
 * Measures twoway latency, oneway throughput and 64 outstanding twoways for each kind of client,
 * several times over, and turns the medians into table rows. runTransportItems calls
 * runTransports, which fills one Transport per kind at the index of its Kind value, plus one for
 * the C++11 build. The measures table then drives the rows: each entry names a figure by pointer
 * to member, so one loop handles latency and throughput alike. A figure that was not measured
 * stays 0.
 */
#include <CallMeasures.h>
#include <ClientConfig.h>
#include <Clients.h>
#include <CountingServer.h>
#include <Format.h>
#include <LatencyPlot.h>
#include <Options.h>
#include <Process.h>
#include <Results.h>
#include <TransportItems.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <memory>
#include <stdexcept>

using std::chrono::milliseconds;

namespace
{

// The figures of one kind of client.
struct Transport
{
    double latMed = 0, latP99 = 0, oneway = 0, out64 = 0;
};

// Works on a copy, so the caller's runs keep their order. With an even count it takes the upper of
// the two middle values: 10, 20, 30, 40 gives v[2] = 30. No runs give 0, the mark of a figure not
// measured.
double
median(std::vector<double> v)
{
    if(v.empty())
    {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// glacier2router on a free port, sessions for anybody.
std::unique_ptr<Child>
startGlacier2(bool buffered, int& port)
{
    port = freePort();
    std::unique_ptr<Child> router(new Child(
        {"/usr/bin/glacier2router", "--Glacier2.Client.Endpoints=tcp -h 127.0.0.1 -p " + std::to_string(port),
         "--Glacier2.PermissionsVerifier=Glacier2/NullPermissionsVerifier", "--Glacier2.InstanceName=Glacier2",
         std::string("--Glacier2.Client.Buffered=") + (buffered ? "1" : "0"), "--Ice.Warn.Connections=0"},
        options.workDir + "/glacier2router.log"));
    // Waits for the port to accept, so that the first client does not meet a router still starting
    // up.
    if(!waitListening(port, milliseconds(10000)))
    {
        throw std::runtime_error("glacier2router did not start (see " + options.workDir + "/glacier2router.log)");
    }
    return router;
}

// Items 1 and 3 through the library's C++11-mapping build: bench_cpp11_calls,
// a program of that mapping, with the router client's config and server.
Transport
runCpp11(int serverPort)
{
    const std::string config = options.workDir + "/cpp11.config";
    // The temporary stream is closed at the end of this statement, so the config is on disk before
    // the child started next reads it.
    std::ofstream(config) << configFor(serverPort);
    Child child({options.binDir + "/bench_cpp11_calls", config, std::to_string(options.warmup),
                 std::to_string(options.latencyCalls), std::to_string(options.throughputSeconds)},
                options.workDir + "/bench_cpp11_calls.log");
    std::string line;
    Transport t;
    long long errors = 0;
    // The child answers with one line of four numbers: median, p99, rate with 64 outstanding,
    // failed calls. A timeout, an early end and a line too short to parse all count as failure.
    // t.oneway is not part of the line and stays 0.
    if(!child.readLine(line, milliseconds(180000)) || !(std::istringstream(line) >> t.latMed >> t.latP99 >> t.out64 >> errors))
    {
        throw std::runtime_error("bench_cpp11_calls failed (see " + options.workDir + "/bench_cpp11_calls.log)");
    }
    if(errors)
    {
        std::cerr << "C++11 build: " << errors << " failed twoways" << std::endl;
    }
    child.wait(milliseconds(10000));
    return t;
}

// Fills in each kind's figures, and its latency samples of all runs.
void
runTransports(Transport (&result)[4], std::vector<double> (&samples)[4], int serverPort, Transport& cpp11)
{
    // One series per figure of the C++11 build: latency median, latency p99, 64 outstanding.
    std::vector<double> c11[3];
    // Held here, outside the loops, so that the same two routers serve every repetition.
    std::unique_ptr<Child> glacier[2];
    int glacierPort[2] = {0, 0};
    if(options.glacier2)
    {
        glacier[0] = startGlacier2(true, glacierPort[0]);
        glacier[1] = startGlacier2(false, glacierPort[1]);
    }

    Counter counter(serverPort);
    std::vector<double> lm[4], lp[4], ow[4], o64[4];
    // Without Glacier2 the loops stop after the first two kinds, and entries 2 and 3 of result
    // keep their zeros.
    const int kinds = options.glacier2 ? 4 : 2;
    for(int rep = 0; rep < options.reps; ++rep)
    {
        for(int k = 0; k < kinds; ++k)
        {
            // The letter at index k stands for kind k. With options.kinds "dr", k = 2 looks for
            // 'b', does not find it and is skipped; its series stay empty and its medians are 0.
            if(options.kinds.find("drbu"[k]) == std::string::npos)
            {
                continue;
            }
            Kind kind = static_cast<Kind>(k);
            int gp = kind == Glacier2Buffered ? glacierPort[0] : glacierPort[1];
            Client client(kind, serverPort, gp);
            double med = 0, p99 = 0;
            if(wanted('1'))
            {
                const std::vector<double> us = latency(client.twoway);
                med = percentile(us, 0.5);
                p99 = percentile(us, 0.99);
                lm[k].push_back(med);
                lp[k].push_back(p99);
                samples[k].insert(samples[k].end(), us.begin(), us.end());
            }
            else
            {
                // Item 1's calls would already have used the connection. Without them this one
                // twoway does, so that setting it up is not timed in the items below.
                client.twoway->sayHello(0);
            }
            if(wanted('2'))
            {
                long long sent = 0, arrived = 0;
                ow[k].push_back(onewayRate(client.oneway, counter, sent, arrived));
                // A oneway has no reply to report a loss, so it shows only in the difference
                // between what was sent and what the server counted.
                if(arrived < sent)
                {
                    std::cerr << kindNames[k] << ": " << sent - arrived << " of " << sent
                              << " oneways did not reach the server" << std::endl;
                }
            }
            if(wanted('3'))
            {
                long long errors = 0;
                o64[k].push_back(outstanding64(client.twoway, errors));
                if(errors)
                {
                    std::cerr << kindNames[k] << ": " << errors << " failed twoways" << std::endl;
                }
            }
            std::cerr << "  run " << rep + 1 << " " << kindNames[k] << ": latency " << fmt(med) << "/" << fmt(p99)
                      << " us, oneway " << fmt(ow[k].empty() ? 0 : ow[k].back() / 1000) << "k/s, 64 outstanding "
                      << fmt(o64[k].empty() ? 0 : o64[k].back() / 1000) << "k/s" << std::endl;
            // The C++11 program measures items 1 and 3 in one go, so either being wanted is enough
            // to run it. The rows later leave out the item that is not wanted.
            if(kind == Router && (wanted('1') || wanted('3')))
            {
                const Transport t = runCpp11(serverPort);
                c11[0].push_back(t.latMed);
                c11[1].push_back(t.latP99);
                c11[2].push_back(t.out64);
                std::cerr << "  run " << rep + 1 << " router, C++11 build: latency " << fmt(t.latMed) << "/"
                          << fmt(t.latP99) << " us, 64 outstanding " << fmt(t.out64 / 1000) << "k/s" << std::endl;
            }
        }
    }
    // Each figure gets its own median, so latMed and latP99 of one result can come from different
    // runs.
    cpp11.latMed = median(c11[0]);
    cpp11.latP99 = median(c11[1]);
    cpp11.out64 = median(c11[2]);
    for(int k = 0; k < kinds; ++k)
    {
        result[k].latMed = median(lm[k]);
        result[k].latP99 = median(lp[k]);
        result[k].oneway = median(ow[k]);
        result[k].out64 = median(o64[k]);
    }
}

// One line of the table: which figure to read, which direction is better and how to print it.
struct Measure
{
    char item;
    const char* name;
    double Transport::*figure;
    bool higherBetter;
    // Rates are kept per second: 52300 times 1e-3 is shown as 52.3 k/s. Ratios are taken from the
    // unscaled figures.
    double scale; // to the unit of the name
};

const Measure measures[] = {{'1', "twoway latency median, us", &Transport::latMed, false, 1},
                            {'1', "twoway latency p99, us", &Transport::latP99, false, 1},
                            {'2', "oneway throughput at server, k/s", &Transport::oneway, true, 1e-3},
                            {'3', "64 outstanding twoways, k/s", &Transport::out64, true, 1e-3}};

// Picks the mode the router must stand up to, separately for each measure, so latency may be
// compared with one mode and throughput with the other. Latencies of 120 buffered and 110
// unbuffered pick unbuffered; a tie picks buffered.
Kind
betterGlacier2(const Transport (&t)[4], const Measure& m)
{
    double a = t[Glacier2Buffered].*m.figure, b = t[Glacier2Unbuffered].*m.figure;
    return (m.higherBetter ? a >= b : a <= b) ? Glacier2Buffered : Glacier2Unbuffered;
}

}

void
runTransportItems(int serverPort, std::vector<Row>& rows)
{
    std::cerr << "items 1-3: " << options.reps << " run(s) each" << std::endl;
    Transport t[4];
    Transport cpp11;
    std::vector<double> samples[4];
    runTransports(t, samples, serverPort, cpp11);
    if(wanted('1') && !options.plot.empty())
    {
        plotLatency(samples, options.plot);
    }
    for(const Measure& m : measures)
    {
        if(!wanted(m.item))
        {
            continue;
        }
        const double r = t[Router].*m.figure;
        const double d = t[Direct].*m.figure;
        const std::string item(1, m.item);
        const bool latencyTarget = m.item == '1'; // only latency has a target against direct
        // A router median of 150 us beside 100 us direct gives 1.5, within the target of 2.0.
        // Throughput rows show the ratio but are not judged.
        rows.push_back({item, m.name, fmt(r * m.scale), "direct " + fmt(d * m.scale), fmt(r / d, 2),
                        latencyTarget ? "<= 2.0" : "-", latencyTarget ? yes(r / d <= 2.0) : "-"});
        const double c = cpp11.*m.figure;
        // runCpp11 does not measure oneways, so item 2 has c = 0 and gets no such row. The same
        // holds when the router kind was not run.
        if(c > 0)
        {
            // The same router, built for Ice's C++11 mapping.
            rows.push_back({item, std::string(m.name) + ", C++11 build", fmt(c * m.scale),
                            "C++98 build " + fmt(r * m.scale), fmt(c / r, 2), "-", "-"});
        }
        if(options.glacier2)
        {
            Kind k = betterGlacier2(t, m);
            Kind o = k == Glacier2Buffered ? Glacier2Unbuffered : Glacier2Buffered;
            double g = t[k].*m.figure;
            std::string cmp = std::string(kindNames[k]) + " " + fmt(g * m.scale) + " (" +
                              (k == Glacier2Buffered ? "unbuffered " : "buffered ") + fmt(t[o].*m.figure * m.scale) +
                              ")";
            // Throughput must only equal the better Glacier2 mode, while latency must be at least
            // a tenth lower: against 200 us the router needs 180 us or less.
            bool met = m.higherBetter ? r >= g : r <= 0.9 * g;
            rows.push_back({item, m.name, fmt(r * m.scale), cmp, fmt(r / g, 2), m.higherBetter ? ">= 1.0" : "<= 0.9",
                            yes(met)});
        }
    }
}
