#include <Attack.h>
#include <Net.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <thread>
#include <vector>

#include <grp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Reads what has come; false once the other end has closed.
bool
stillOpen(int fd)
{
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// Sends as much of data as the socket takes now: what matters is whether
// the router closes it.
void
offer(int fd, const std::string& data)
{
    if(!data.empty() && send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
    {
        return;
    }
}

}

std::string
paddingAndOversized(int paddingMessages)
{
    static const unsigned char zeros[] = {
        0x42, 0x5a, 0x68, 0x31, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0x38, 0x57, 0x1c, 0xe5, 0x00,
        0x08, 0x08, 0x40, 0x00, 0xc0, 0x04, 0x00, 0x08, 0x20, 0x00, 0x30, 0xcc, 0x05, 0x29, 0xa6,
        0x08, 0x06, 0xc4, 0x20, 0x1e, 0x2e, 0xe4, 0x8a, 0x70, 0xa1, 0x20, 0x70, 0xae, 0x39, 0xca};
    const int32_t megabyte = 1 << 20;
    const int32_t unpacked = iceHeaderSize + megabyte;
    std::string padding = iceHeader(2, 2, iceHeaderSize + 4 + static_cast<int32_t>(sizeof(zeros)));
    padding.append(reinterpret_cast<const char*>(&unpacked), 4);
    padding.append(reinterpret_cast<const char*>(zeros), sizeof(zeros));

    std::string all;
    for(int i = 0; i < paddingMessages; ++i)
    {
        all += padding;
    }
    return all + iceHeader(0, 0, iceHeaderSize + megabyte) + std::string(megabyte - 1, '\0');
}

std::string
compressedPadding(int messages)
{
    static const unsigned char zeros[] = {
        0x42, 0x5a, 0x68, 0x39, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0xdd, 0x5b, 0x33, 0x65, 0x00, 0x01,
        0xf5, 0xc0, 0x02, 0xc0, 0x00, 0x00, 0x20, 0x00, 0x08, 0x20, 0x00, 0x30, 0xcc, 0x09, 0xaa, 0x69,
        0x89, 0x06, 0xd5, 0x44, 0x1e, 0x2e, 0xe4, 0x8a, 0x70, 0xa1, 0x21, 0xba, 0xb6, 0x66, 0xca};
    const int32_t unpacked = 250 * 1024; // the header included
    std::string one = iceHeader(2, 2, iceHeaderSize + 4 + static_cast<int32_t>(sizeof(zeros)));
    one.append(reinterpret_cast<const char*>(&unpacked), 4);
    one.append(reinterpret_cast<const char*>(zeros), sizeof(zeros));
    std::string all;
    for(int i = 0; i < messages; ++i)
    {
        all += one;
    }
    return all;
}

void
holdConnections(int port, int count, int seconds, const std::string& first)
{
    std::vector<int> fds;
    long opened = 0;
    auto open = [&]() {
        const int fd = connectLoopback(port);
        if(fd >= 0)
        {
            ++opened;
            offer(fd, first);
        }
        return fd;
    };
    for(int i = 0; i < count; ++i)
    {
        fds.push_back(open());
    }
    std::cout << "held" << std::endl;

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while(std::chrono::steady_clock::now() < end)
    {
        std::vector<pollfd> polled;
        for(int fd : fds)
        {
            polled.push_back({fd, POLLIN, 0});
        }
        poll(polled.data(), polled.size(), 10);
        for(int& fd : fds)
        {
            if(fd < 0 || !stillOpen(fd))
            {
                if(fd >= 0)
                {
                    close(fd);
                }
                fd = open();
            }
        }
    }

    const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int left = 0;
    do
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = 0;
        for(int fd : fds)
        {
            left += fd >= 0 && stillOpen(fd) ? 1 : 0;
        }
    } while(left > 0 && std::chrono::steady_clock::now() < grace);
    std::cout << "opened: " << opened << std::endl << "left open: " << left << std::endl;
    for(int fd : fds)
    {
        if(fd >= 0)
        {
            close(fd);
        }
    }
}

void
timeToReset(int port, int count)
{
    std::vector<double> us;
    for(int i = 0; i < count; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        const int fd = connectLoopback(port);
        if(fd < 0)
        {
            continue;
        }
        const auto limit = start + std::chrono::seconds(10);
        while(stillOpen(fd) && std::chrono::steady_clock::now() < limit)
        {
            pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, 100);
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        close(fd);
    }
    std::sort(us.begin(), us.end());
    for(double u : us)
    {
        std::cout << u << "\n";
    }
    std::cout << std::flush;
}

void
acknowledgedUntilCut(int port, const std::string& data)
{
    const int fd = connectLoopback(port);
    long offered = 0, acknowledged = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while(fd >= 0 && stillOpen(fd) && std::chrono::steady_clock::now() < limit)
    {
        const ssize_t n = send(fd, data.data() + offered, data.size() - offered, MSG_DONTWAIT | MSG_NOSIGNAL);
        offered += n > 0 ? n : 0;
        int unacknowledged = 0;
        if(ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && stillOpen(fd))
        {
            acknowledged = std::max(acknowledged, offered - unacknowledged);
        }
        pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 1);
    }
    if(fd >= 0)
    {
        close(fd);
    }
    std::cout << "acknowledged: " << acknowledged << std::endl;
}

void
churnConnections(int port, int threads, int seconds, const std::string& first)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::atomic<long> made(0);
    std::vector<std::thread> churners;
    for(int t = 0; t < threads; ++t)
    {
        churners.emplace_back([&] {
            for(int i = 0; i < 200000 && std::chrono::steady_clock::now() < end; ++i)
            {
                const int fd = connectLoopback(port);
                if(fd >= 0)
                {
                    ++made;
                    offer(fd, first);
                    close(fd);
                }
            }
        });
    }
    for(std::thread& t : churners)
    {
        t.join();
    }
    std::cout << "connections: " << made << std::endl;
}

void
becomeAnotherUser()
{
    if(geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
    {
        std::cerr << "cannot become another user" << std::endl;
        _exit(1);
    }
}

std::string
iceHeader(unsigned char type, unsigned char compression, int32_t size)
{
    std::string m = {'I', 'c', 'e', 'P', 1, 0, 1, 0, static_cast<char>(type), static_cast<char>(compression)};
    m.append(reinterpret_cast<const char*>(&size), 4); // little-endian host
    return m;
}
