#ifndef BENCH_PROCESS_H
#define BENCH_PROCESS_H

// Child processes and sockets of the bench, all on 127.0.0.1. The peers
// that refuse or swallow connections are the tests' own (Net.h).

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <Net.h>

#include <sys/types.h>

long long nowNs(); // steady clock, the same for every process on the machine

class Child
{
public:
    // Starts argv with the extra environment; its stdout comes to us through
    // a pipe, its stderr goes to logFile.
    Child(const std::vector<std::string>& argv, const std::string& logFile,
          const std::map<std::string, std::string>& env = std::map<std::string, std::string>());
    ~Child();

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // One line of its stdout, without the newline; false on EOF or time-out.
    bool readLine(std::string& line, std::chrono::milliseconds timeout);
    // Waits for the exit; false after the time-out (it still runs).
    bool wait(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL if it is still there after a while.
    void stop();

    pid_t pid() const { return _pid; }
    int status() const { return _status; }

private:
    pid_t _pid;
    int _out;
    std::string _buffer;
    bool _exited;
    int _status;
};

// Starts argv and waits for its "ready: PORT" line; throws on failure.
int waitReady(Child&, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// True once something accepts TCP connections on the port, within the time-out.
bool waitListening(int port, std::chrono::milliseconds timeout);

// Resident set size of this process, in kB.
long rssKb();

#endif
