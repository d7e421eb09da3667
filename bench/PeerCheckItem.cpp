#include <Attackers.h>
#include <CallMeasures.h>
#include <Clients.h>
#include <DescriptorLimit.h>
#include <Format.h>
#include <admission/AdmissionRule.h>
#include <admission/ReportedConnections.h>
#include <Net.h>
#include <Options.h>
#include <PeerCheckItem.h>
#include <Process.h>
#include <Results.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// The first call over each of 50 new loopback connections (a click after
// the client's connection to its router was closed), in us.
std::vector<double>
firstCalls(const Demo::HelloPrx& hello)
{
    std::vector<double> us;
    int failed = 0;
    std::string failure;
    for(int i = 0; i < 50; ++i)
    {
        const Ice::ObjectPrx fresh = hello->ice_connectionId("first-call-" + IceUtil::generateUUID());
        const auto start = std::chrono::steady_clock::now();
        try
        {
            fresh->ice_ping();
            fresh->ice_getCachedConnection()->close(Ice::ConnectionCloseGracefully);
        }
        catch(const Ice::Exception& ex)
        {
            // A call that never got its connection is a result too: it
            // counts with the time it took to fail, far above any target.
            ++failed;
            failure = ex.ice_id();
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if(failed == 3)
        {
            break; // the verdict is in; each more would cost a connect time-out
        }
    }
    if(failed > 0)
    {
        std::cerr << "a new connection's first call failed " << failed << " of " << us.size() << " times (" << failure
                  << ")" << std::endl;
    }
    std::sort(us.begin(), us.end());
    return us;
}

// Reads one end of a connected IPv4 socket: the remote end if peer is true, else the local one.
// The port is converted to host byte order, and a failed lookup throws.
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
    // Starting at -1 lets the heading bring it to 0, so a heading and three sockets give 3. A
    // table that cannot be opened leaves -1.
    int rows = -1; // the heading
    while(std::getline(table, line))
    {
        ++rows;
    }
    return rows;
}

}

// The check of one connection of this process to itself, timed: median and p99 in us.
std::pair<double, double>
checkCost()
{
    // Built once, before the loop, so its construction is not part of the timed figure.
    const IceForward::OwnSockets own;
    const int listener = listenLoopback(1);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopbackAddress(portOf(listener));
    if(client < 0 || connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        throw std::runtime_error("peer check: cannot connect on 127.0.0.1");
    }
    // One thread can do both ends: the kernel completes the connect from the listener's backlog,
    // and accept then picks it up.
    const int served = accept(listener, nullptr, nullptr);
    std::string peerAddress, localAddress;
    int peerPort = 0, localPort = 0;
    endpoint(served, true, peerAddress, peerPort);
    endpoint(served, false, localAddress, localPort);
    IceForward::TcpEnds ends;
    IceForward::tcpEnds(localAddress, localPort, peerAddress, peerPort, ends);
    // As the communicator's observer reports the connection it opened.
    IceForward::ReportedConnections reports;
    // The ends were read from the accepted socket, but the report comes from the side that
    // connected. That side's local address is the remote one here, hence the swapped order.
    reports.opened({ends.remoteAddress, ends.remotePort, ends.localAddress, ends.localPort});

    const int checks = 2000;
    std::vector<double> us;
    bool admitted = true;
    for(int i = 0; i < checks; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        // The call stands before "&& admitted" so that it runs in every round; the other way
        // round, one refusal would skip the later checks and time nothing. A single refusal still
        // leaves admitted false.
        admitted = IceForward::peerIsOwn(ends, own, reports, std::chrono::milliseconds(0)) && admitted;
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
    return std::make_pair(percentile(us, 0.5), percentile(us, 0.99));
}

// Descriptors held open while it lives, as a program with many files open.
class ManyDescriptors
{
public:
    explicit ManyDescriptors(int n)
    {
        IceForward::raiseDescriptorLimit();
        for(int i = 0; i < n; ++i)
        {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if(fd < 0)
            {
                break;
            }
            _fds.push_back(fd);
        }
    }
    ~ManyDescriptors()
    {
        for(int fd : _fds)
        {
            close(fd);
        }
    }
    int count() const { return static_cast<int>(_fds.size()); }

private:
    std::vector<int> _fds;
};

void
runPeerCheckItem(int serverPort, std::vector<Row>& rows)
{
    const std::pair<double, double> few = checkCost();
    std::pair<double, double> many;
    int descriptors = 0;
    {
        ManyDescriptors open(4000);
        descriptors = open.count();
        many = checkCost();
    }
    const int sockets = tcpSockets();
    std::cerr << "peer check: median " << fmt(few.first) << " us, p99 " << fmt(few.second) << " us; with "
              << descriptors << " descriptors open " << fmt(many.first) << "/" << fmt(many.second) << " us; "
              << sockets << " TCP sockets on the machine" << std::endl;
    rows.push_back({"1", "peer check per new connection, us", fmt(few.first),
                    "p99 " + fmt(few.second) + ", " + std::to_string(sockets) + " TCP sockets", "-", "-", "-"});
    rows.push_back({"1", "the same, " + std::to_string(descriptors) + " descriptors open, us", fmt(many.first),
                    "p99 " + fmt(many.second), "-", "-", "-"});

    Client client(Router, serverPort, 0);
    const int port = routerPort(client.twoway->ice_getRouter());

    // How long another user's connection lives, seen from its end.
    {
        std::unique_ptr<Child> probe = startAttacker({"reset", std::to_string(port), "200"});
        std::vector<double> us;
        std::string line;
        while(probe->readLine(line, std::chrono::seconds(30)))
        {
            us.push_back(std::stod(line));
        }
        if(us.empty())
        {
            throw std::runtime_error("peer check: the attacker reported nothing (see attacker.log)");
        }
        std::cerr << "foreign connection reset after: median " << fmt(percentile(us, 0.5)) << " us, p99 "
                  << fmt(percentile(us, 0.99)) << " us" << std::endl;
        rows.push_back({"1", "foreign connection reset after, us", fmt(percentile(us, 0.5)),
                        "p99 " + fmt(percentile(us, 0.99)), "-", "-", "-"});
    }

    const std::vector<double> calm = latency(client.twoway);
    const std::vector<double> calmFirst = firstCalls(client.twoway);
    std::vector<double> attacked, attackedFirst, attackedFirstMany, calmFirstMany;
    int manyOpen = 0;
    {
        ManyDescriptors open(4000);
        manyOpen = open.count();
        calmFirstMany = firstCalls(client.twoway);
    }
    {
        Attackers attackers(port);
        attacked = latency(client.twoway);
        attackedFirst = firstCalls(client.twoway);
        // The door's cost must not grow with the descriptors the program has open.
        ManyDescriptors open(4000);
        attackedFirstMany = firstCalls(client.twoway);
    }
    // Another user's connections that each carry compressed padding and close at once.
    std::vector<double> padded, paddedFirst;
    {
        std::unique_ptr<Child> churn = startAttacker({"padding-churn", std::to_string(port), "8", "600"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // under way
        padded = latency(client.twoway);
        paddedFirst = firstCalls(client.twoway);
    }
    const double calmMed = percentile(calm, 0.5), calmP99 = percentile(calm, 0.99);
    const double calmFirstMed = percentile(calmFirst, 0.5);
    std::cerr << "twoway through the router: " << fmt(calmMed) << "/" << fmt(calmP99) << " us, while attacked "
              << fmt(percentile(attacked, 0.5)) << "/" << fmt(percentile(attacked, 0.99)) << " us, with padding on "
              << "connections closed at once " << fmt(percentile(padded, 0.5)) << "/" << fmt(percentile(padded, 0.99))
              << " us; a new connection's first call " << fmt(calmFirstMed) << ", " << fmt(percentile(attackedFirst, 0.5))
              << ", " << fmt(percentile(paddedFirst, 0.5)) << " us" << std::endl;
    // The window must never wait 100 ms; a call well within that.
    auto attackRows = [&](const std::string& how, const std::vector<double>& us, const std::vector<double>& first) {
        const double med = percentile(us, 0.5), p99 = percentile(us, 0.99), firstMed = percentile(first, 0.5);
        rows.push_back({"1", "twoway median " + how + ", us", fmt(med), "unattacked " + fmt(calmMed),
                        fmt(calmMed > 0 ? med / calmMed : 0, 2), "-", "-"});
        rows.push_back({"1", "twoway p99 " + how + ", us", fmt(p99), "unattacked " + fmt(calmP99),
                        fmt(calmP99 > 0 ? p99 / calmP99 : 0, 2), "< 100000", yes(p99 < 100000)});
        rows.push_back({"1", "a new connection's first call, median " + how + ", us", fmt(firstMed),
                        "unattacked " + fmt(calmFirstMed), fmt(calmFirstMed > 0 ? firstMed / calmFirstMed : 0, 2),
                        "< 100000", yes(first.empty() || first.back() < 100000)});
    };
    attackRows("while attacked", attacked, attackedFirst);
    const double manyMed = percentile(attackedFirstMany, 0.5), calmManyMed = percentile(calmFirstMany, 0.5);
    std::cerr << "a new connection's first call with " << manyOpen << " descriptors open: " << fmt(calmManyMed)
              << " us, while attacked " << fmt(manyMed) << " us" << std::endl;
    rows.push_back({"1", "a new connection's first call, median, " + std::to_string(manyOpen) + " descriptors open, us",
                    fmt(calmManyMed), "unattacked, few open " + fmt(calmFirstMed),
                    fmt(calmFirstMed > 0 ? calmManyMed / calmFirstMed : 0, 2), "<= 2.0", yes(calmManyMed <= 2 * calmFirstMed)});
    rows.push_back({"1", "the same while attacked, us", fmt(manyMed), "unattacked, few open " + fmt(calmFirstMed),
                    fmt(calmFirstMed > 0 ? manyMed / calmFirstMed : 0, 2), "<= 2.0", yes(manyMed <= 2 * calmFirstMed)});
    attackRows("while padding on connections closed at once", padded, paddedFirst);
}
