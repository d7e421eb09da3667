/*
 * Supplies the fault and load tests with a killable server process, an edited client
 * configuration, and readings of this process's own heap and sockets. Listening ports come from
 * joining two views in /proc: the socket inodes behind this process's descriptors, and the
 * kernel's TCP tables, which also list other processes' sockets. The child server is followed
 * through its standard output, so its count is only as fresh as the last line read. Heap readings
 * are meant to be compared with each other, once the event loop has run long enough for them to
 * level off.
 */
#include <ClientRun.h>
#include <Faults.h>
#include <Gui.h>
#include <Net.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer runtime; gcc ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define HELLO_SANITIZER_HEAP 1
#endif

namespace
{

std::set<unsigned long>
ownSocketInodes()
{
    std::set<unsigned long> inodes;
    DIR* dir = opendir("/proc/self/fd");
    while(dirent* e = dir ? readdir(dir) : nullptr)
    {
        // readlink adds no terminator, so one byte is kept free for the zero written below.
        char target[256];
        std::string path = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
        unsigned long inode;
        if(n > 0 && (target[n] = 0, sscanf(target, "socket:[%lu]", &inode) == 1))
        {
            inodes.insert(inode);
        }
    }
    if(dir)
    {
        closedir(dir);
    }
    return inodes;
}

std::string
decodeAddress(const std::string& hex)
{
    if(hex.size() == 8)
    {
        // For example, "0100007F" gives the bytes 7F, 00, 00, 01 from the lowest up, so 127.0.0.1.
        unsigned long v = std::stoul(hex, nullptr, 16); // little-endian in the file
        return std::to_string(v & 0xff) + "." + std::to_string((v >> 8) & 0xff) + "." +
               std::to_string((v >> 16) & 0xff) + "." + std::to_string((v >> 24) & 0xff);
    }
    if(hex == std::string(32, '0'))
    {
        return "::";
    }
    // Each 32-bit word is printed in host byte order, so the final 1 appears as 01000000.
    if(hex == "00000000000000000000000001000000")
    {
        return "::1";
    }
    return "ipv6:" + hex;
}

}

size_t
scaled(size_t n)
{
    const char* s = getenv("HELLO_LOAD_SCALE");
    double f = s && *s ? atof(s) : 1.0;
    // Unparsable, zero or negative scales count as 1. A small product is raised to 1 below: 5 at
    // 0.1 truncates to 0 and becomes 1.
    size_t r = static_cast<size_t>(static_cast<double>(n) * (f > 0 ? f : 1.0));
    return r > 0 ? r : 1;
}

size_t
heapBytes()
{
#ifdef HELLO_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 info = mallinfo2();
    // glibc counts blocks it maps separately outside uordblks, so large allocations need hblkhd
    // too.
    return info.uordblks + info.hblkhd;
#endif
}

ChildServer::ChildServer() :
    _child({FAULT_PEER}), _received(0)
{
    std::optional<std::string> port = _child.lineStartingWith("ready: ", std::chrono::seconds(60));
    if(!port)
    {
        throw std::runtime_error("fault_peer did not report ready");
    }
    _port = std::stoi(*port);
}

size_t
ChildServer::received()
{
    std::string line;
    // Drains what is already there without waiting; the counts are cumulative, so the last one
    // wins.
    while(_child.readLine(line, std::chrono::milliseconds(0)))
    {
        if(line.compare(0, 10, "received: ") == 0)
        {
            _received = std::stoul(line.substr(10));
        }
    }
    return _received;
}

bool
ChildServer::waitForReceived(size_t n, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return received() >= n; }, timeout);
}

void
ChildServer::kill()
{
    _child.kill();
}

std::string
shippedConfig(const std::string& proxy, const std::string& extra)
{
    std::ifstream in(HELLO_SOURCE_DIR "/client/config");
    if(!in)
    {
        throw std::runtime_error("cannot read client/config");
    }
    std::ostringstream out;
    std::string line;
    while(std::getline(in, line))
    {
        out << (line.compare(0, 12, "Hello.Proxy=") == 0 ? "Hello.Proxy=" + proxy : line) << "\n";
    }
    out << extra;
    return out.str();
}

std::vector<Listener>
ownListeners()
{
    std::set<unsigned long> inodes = ownSocketInodes();
    std::vector<Listener> result;
    for(const char* file : {"/proc/self/net/tcp", "/proc/self/net/tcp6"})
    {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line); // header
        while(std::getline(in, line))
        {
            std::istringstream is(line);
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout;
            unsigned long inode = 0;
            is >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
            // 0A is the listening state. The inode test drops listeners of other processes.
            if(state != "0A" || !inodes.count(inode))
            {
                continue;
            }
            std::string::size_type colon = local.find(':');
            result.push_back(Listener{decodeAddress(local.substr(0, colon)),
                                      static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16))});
        }
    }
    return result;
}

std::string
routerIdentity()
{
    std::ifstream in(clientLog);
    std::string line, identity;
    while(std::getline(in, line))
    {
        std::string::size_type p = line.find("identity = ");
        if(p != std::string::npos)
        {
            // The identity is traced before its operation, so the latest one is held until a
            // router operation confirms it.
            identity = line.substr(p + 11);
        }
        else if(line.find("operation = getClientProxy") != std::string::npos ||
                line.find("operation = addProxies") != std::string::npos)
        {
            return identity;
        }
    }
    return std::string();
}

int
forwardPort(const std::set<int>& others)
{
    for(const Listener& l : ownListeners())
    {
        if(!others.count(l.port))
        {
            return l.port;
        }
    }
    return 0;
}

size_t
settledHeap()
{
    size_t previous = heapBytes();
    for(int i = 0; i < 50; ++i)
    {
        pump(std::chrono::milliseconds(200));
        size_t now = heapBytes();
        // Subtracts the smaller from the larger because size_t would wrap when the heap shrinks.
        size_t change = now > previous ? now - previous : previous - now;
        if(change < 16 * 1024)
        {
            return now;
        }
        previous = now;
    }
    // Still moving after 50 rounds of 200 ms, about 10 s: the last reading is returned rather than
    // a failure.
    return previous;
}
