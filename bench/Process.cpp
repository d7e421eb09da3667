/*
 * Gives the bench its clock, its waits for other processes and its memory reading. Both waits are
 * bounded but report failure differently: waitReady throws, while waitListening returns false and
 * leaves the decision to the caller.
 */
#include <Process.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

long long
nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
}

int
waitReady(Child& child, std::chrono::milliseconds timeout)
{
    std::optional<std::string> port = child.lineStartingWith("ready: ", timeout);
    if(!port)
    {
        throw std::runtime_error("a child process did not get ready");
    }
    return std::stoi(*port);
}

bool
waitListening(int port, std::chrono::milliseconds timeout)
{
    const long long deadline = nowNs() + timeout.count() * 1000000LL;
    while(nowNs() < deadline)
    {
        // Each try gets a fresh socket, closed whether or not it connected, so the listener sees a
        // connection that ends at once.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopbackAddress(port);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        close(fd);
        if(ok)
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

long
rssKb()
{
    std::ifstream in("/proc/self/status");
    std::string key;
    while(in >> key)
    {
        if(key == "VmRSS:")
        {
            long kb = 0;
            in >> kb;
            return kb;
        }
        // Drops the rest of the line, so that the next word read is a key again.
        std::getline(in, key);
    }
    return -1;
}
