#include <CallMeasures.h>
#include <Format.h>
#include <LocalPeer.h>
#include <Net.h>
#include <PeerCheckItem.h>
#include <Results.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

void
endpoint(int fd, bool peer, std::string& address, int& port)
{
    sockaddr_in a;
    socklen_t len = sizeof(a);
    if((peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
             : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len)) != 0)
    {
        throw std::runtime_error("peer check: no socket address");
    }
    char text[INET_ADDRSTRLEN];
    address = inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text));
    port = ntohs(a.sin_port);
}

// Rows of the kernel's TCP table the check reads through.
int
tcpSockets()
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    int rows = -1; // the heading
    while(std::getline(table, line))
    {
        ++rows;
    }
    return rows;
}

}

void
runPeerCheckItem(std::vector<Row>& rows)
{
    // A loopback connection with both ends in this process, as the router sees its own.
    const IceForward::OwnSockets own;
    const int listener = listenLoopback(1);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopbackAddress(portOf(listener));
    if(client < 0 || connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        throw std::runtime_error("peer check: cannot connect on 127.0.0.1");
    }
    const int served = accept(listener, nullptr, nullptr);
    std::string peerAddress, localAddress;
    int peerPort = 0, localPort = 0;
    endpoint(served, true, peerAddress, peerPort);
    endpoint(served, false, localAddress, localPort);

    const int checks = 2000;
    std::vector<double> us;
    bool admitted = true;
    for(int i = 0; i < checks; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        admitted = IceForward::peerIsOwn(peerAddress, peerPort, localAddress, localPort, own) && admitted;
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    close(served);
    close(client);
    close(listener);
    if(!admitted)
    {
        throw std::runtime_error("peer check: a connection of this process was not recognised");
    }

    std::sort(us.begin(), us.end());
    const std::string median = fmt(percentile(us, 0.5)), p99 = fmt(percentile(us, 0.99));
    const int sockets = tcpSockets();
    std::cerr << "peer check: median " << median << " us, p99 " << p99 << " us, " << sockets
              << " TCP sockets on the machine" << std::endl;
    rows.push_back({"1", "peer check per new connection, us", median,
                    "p99 " + p99 + ", " + std::to_string(sockets) + " TCP sockets", "-", "-", "-"});
}
