#ifndef CHILD_H
#define CHILD_H

// A program in a child process, its stdout read line by line through a pipe.
// Stopped (SIGTERM, then SIGKILL) if still running at destruction. It gets
// no descriptor of ours but its stdin, stdout, stderr and those passed on.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

class Child
{
public:
    // argv[0] is looked up on PATH unless it has a slash. Its stderr goes to
    // stderrFile (appended), or stays ours when empty; env entries are set on
    // top of ours, and an empty value removes the variable; cwd empty: ours.
    // passedOn: descriptors of ours it inherits under the same numbers.
    explicit Child(const std::vector<std::string>& argv, const std::string& stderrFile = std::string(),
                   const std::map<std::string, std::string>& env = std::map<std::string, std::string>(),
                   const std::string& cwd = std::string(), std::vector<int> passedOn = std::vector<int>());
    ~Child();

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of its stdout, without the newline; false on EOF or time-out.
    bool readLine(std::string& line, std::chrono::milliseconds timeout);
    // Skips lines up to one that starts with prefix and returns the rest of it.
    std::optional<std::string> lineStartingWith(const std::string& prefix, std::chrono::milliseconds timeout);
    // All it has written to stdout so far, for messages.
    const std::string& output();

    // Waits for the exit; false after the time-out (it still runs).
    bool wait(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL if it is still there after a while.
    void stop();
    // SIGKILL, as a crash would end it.
    void kill();

    pid_t pid() const { return _pid; }
    // The exit code, or 128 + the signal that ended it; valid once wait() said so.
    int exitCode() const;

private:
    bool fill(int timeoutMs);

    pid_t _pid;
    int _out;
    std::string _buffer; // read, not yet returned as a line
    std::string _output; // everything read
    bool _exited;
    int _status;
};

#endif
