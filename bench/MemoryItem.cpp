/*
 * Works out how many bytes of resident memory each forwarded oneway leaves behind. The parent
 * starts this same program as a child and reads two lines from it, each with a request count and a
 * size; their difference gives the row. The child sends in batches, waits on the server's counter
 * after each one, and prints its own size at the two marks.
 */
#include <Clients.h>
#include <CountingServer.h>
#include <Format.h>
#include <MemoryItem.h>
#include <Options.h>
#include <Process.h>
#include <Results.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

using std::chrono::milliseconds;

void
runMemoryItem(int serverPort, std::vector<Row>& rows)
{
    std::cerr << "item 6: memory after 1,000 and " << options.memoryOneways << " forwarded oneways" << std::endl;
    Child mem({options.program, "--config=" + options.config, "--memory-child=" + std::to_string(serverPort),
               "--oneways=" + std::to_string(options.memoryOneways)},
              options.workDir + "/memory.log");
    std::string line;
    long long n[2] = {0, 0};
    long kb[2] = {0, 0};
    for(int i = 0; i < 2 && mem.readLine(line, milliseconds(150000)); ++i)
    {
        std::istringstream is(line);
        std::string w;
        is >> w >> n[i] >> kb[i];
    }
    mem.wait(milliseconds(20000));
    // Only the second line fills kb[1], so a child that stops after its first line fails here too.
    if(!kb[1])
    {
        throw std::runtime_error("the memory run failed (see " + options.workDir + "/memory.log)");
    }
    // From 20,000 kB at 1,000 requests to 20,400 kB at 200,000, this is 400 * 1024 / 199,000,
    // about 2.06 B/request.
    double perReq = static_cast<double>(kb[1] - kb[0]) * 1024 / static_cast<double>(n[1] - n[0]);
    rows.push_back({"6", "RSS, kB, after " + std::to_string(n[1]) + " forwarded oneways", std::to_string(kb[1]),
                    "after " + std::to_string(n[0]) + ": " + std::to_string(kb[0]),
                    fmt(static_cast<double>(kb[1]) / kb[0], 3), "growth " + fmt(perReq, 2) + " B/request", "-"});
}

int
memoryChild(int serverPort, int total)
{
    Client client(Router, serverPort, 0);
    Counter counter(serverPort);
    counter.reset();
    // Once the 120 s are over, sending stops but the remaining lines are still printed, with the
    // count the server did reach.
    const long long limit = nowNs() + 120LL * 1000000000LL;
    long long sent = 0;
    // In steps of 1,000 that are let through before the next: the queue stays
    // short, so what grows is what each request leaves behind.
    for(long long target : {1000LL, static_cast<long long>(total)})
    {
        while(sent < target && nowNs() < limit)
        {
            for(int i = 0; i < 1000; ++i)
            {
                client.oneway->sayHello(0);
            }
            // Batches are whole, so a total of 2,500 sends 3,000.
            sent += 1000;
            counter.settle(sent, milliseconds(10000));
        }
        std::this_thread::sleep_for(milliseconds(200));
        std::cout << "rss " << counter.get().count << " " << rssKb() << std::endl;
    }
    return 0;
}
