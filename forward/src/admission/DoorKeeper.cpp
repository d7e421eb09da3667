#include <admission/DoorKeeper.h>
#include <admission/Gate.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace IceForward
{

namespace
{

// A connection the adapter accepted before the listener's event reached us
// is found when the communicator's observer reports it accepted, which wakes
// an idle door keeper. Besides, an idle one looks this seldom (ms): each look
// costs a wake-up and a stat of every descriptor, which a program that ticks
// ten times a second would otherwise pay for on many ticks.
const int quietLook = 10000;

// Runs f on a descriptor of our own for the socket, unless it is closed meanwhile.
template<class F>
void
onSocket(unsigned long inode, int seenAt, F f)
{
    const int fd = duplicateSocket(inode, seenAt);
    if(fd >= 0)
    {
        f(fd);
        close(fd);
    }
}

// Resets the connection under whoever holds the socket: reads end, writes
// fail, and the last close sends a reset instead of waiting for the peer.
// What it sent and the middleware has not read yet goes unread.
void
cut(unsigned long inode, int seenAt)
{
    onSocket(inode, seenAt, [](int fd) {
        const linger reset = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        shutdown(fd, SHUT_RDWR);
        drain(fd);
    });
}

// The gate of the connection accepted at listening from opened, a connection
// our middleware reports it opened there: it sends its first request next.
void
openGateOf(const Gate& gate, const TcpEnds& listening, const TcpEnds& opened)
{
    if(opened.remoteAddress != listening.localAddress || opened.remotePort != listening.localPort)
    {
        return; // to another endpoint
    }
    const TcpEnds accepted = opened.reversed();
    TcpSocket socket;
    if(kernelSockets().find(accepted, socket) == SocketTable::Found && socket.inode != 0)
    {
        onSocket(socket.inode, -1, [&gate](int fd) { gate.open(fd); });
    }
}

void
keepFromChildren(unsigned long inode, const std::map<unsigned long, int>& held)
{
    std::map<unsigned long, int>::const_iterator p = held.find(inode);
    const DescriptorLook look;
    // Only while the descriptor is still that socket's.
    if(p != held.end() && socketInode(p->second) == inode)
    {
        fcntl(p->second, F_SETFD, fcntl(p->second, F_GETFD) | FD_CLOEXEC);
    }
}

// Once per router: the communicator's logger is the program's.
void
warnOfWeakGate(const Ice::LoggerPtr& logger, const Gate& gate)
{
    const std::string weakness = gate.weakness();
    if(!weakness.empty())
    {
        logger->warning("IceForward: " + weakness);
    }
}

int
listenerCopy(uint32_t address, int port)
{
    const TcpEnds ends = {address, port, 0, 0};
    TcpSocket listener;
    if(kernelSockets().find(ends, listener) != SocketTable::Found || listener.state != TcpListen)
    {
        return -1;
    }
    return duplicateSocket(listener.inode);
}

}

DoorKeeper::DoorKeeper(const Ice::ObjectAdapterPtr& adapter, const std::shared_ptr<const OwnSockets>& own,
                       const std::shared_ptr<ReportedConnections>& reports) :
    _own(own),
    _reports(reports),
    _address(0),
    _port(0),
    _listener(-1),
    _listening(false),
    _wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
    _reported(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
    _epoll(epoll_create1(EPOLL_CLOEXEC)),
    _stopping(false),
    _idle(false),
    _acceptedReports(0)
{
    const Ice::EndpointSeq endpoints = adapter->getEndpoints();
    for(const Ice::EndpointPtr& endpoint : endpoints)
    {
        Ice::TCPEndpointInfoPtr tcp = ICE_DYNAMIC_CAST(Ice::TCPEndpointInfo, endpoint->getInfo());
        if(tcp && ipv4Address(tcp->host, _address))
        {
            _port = tcp->port;
            break;
        }
    }
    if(_wake < 0 || _reported < 0 || _epoll < 0)
    {
        const int error = errno;
        close(_wake);
        close(_reported);
        close(_epoll);
        throw Ice::SyscallException(__FILE__, __LINE__, error);
    }
    epoll_event wake = {};
    wake.events = EPOLLIN;
    wake.data.fd = _wake;
    epoll_ctl(_epoll, EPOLL_CTL_ADD, _wake, &wake);
    epoll_event report = {};
    report.events = EPOLLIN;
    report.data.fd = _reported;
    epoll_ctl(_epoll, EPOLL_CTL_ADD, _reported, &report);
    // Without a copy of the listener, this process's sockets are looked at every few ms.
    _listener = listenerCopy(_address, _port);
    _gate = std::make_shared<const Gate>(_listener);
    warnOfWeakGate(adapter->getCommunicator()->getLogger(), *_gate);
    const int reported = _reported;
    const TcpEnds listening = {_address, _port, 0, 0};
    const std::shared_ptr<const Gate> gate = _gate;
    _reports->onOpened([reported, listening, gate](const TcpEnds& opened) {
        openGateOf(*gate, listening, opened);
        const uint64_t one = 1;
        if(write(reported, &one, sizeof(one)) < 0)
        {
            // The counter is full: the thread is woken already.
        }
    });
    // While busy the thread looks every ms anyway: only an idle one is woken.
    _reports->onAccepted([this, reported] {
        ++_acceptedReports;
        const uint64_t one = 1;
        if(_idle && write(reported, &one, sizeof(one)) < 0)
        {
            // The counter is full: the thread is woken already.
        }
    });
    if(_listener >= 0)
    {
        epoll_event arrival = {};
        arrival.events = EPOLLIN | EPOLLET; // once per connection, however long the adapter takes to accept
        arrival.data.fd = _listener;
        _listening = epoll_ctl(_epoll, EPOLL_CTL_ADD, _listener, &arrival) == 0;
    }
    _thread = std::thread(&DoorKeeper::run, this);
}

DoorKeeper::~DoorKeeper()
{
    stop();
    close(_epoll);
    close(_reported);
    close(_wake);
}

void
DoorKeeper::stopListening()
{
    std::lock_guard<std::mutex> lock(_listenerMutex);
    if(_listener >= 0)
    {
        _listening = false;
        epoll_ctl(_epoll, EPOLL_CTL_DEL, _listener, nullptr);
        close(_listener);
        _listener = -1;
    }
}

void
DoorKeeper::stop()
{
    stopListening();
    _reports->onOpened(nullptr);
    _reports->onAccepted(nullptr);
    if(!_thread.joinable())
    {
        return;
    }
    _stopping = true;
    const uint64_t one = 1;
    if(write(_wake, &one, sizeof(one)) < 0)
    {
        // The counter is full: the thread is woken already.
    }
    _thread.join();
}

void
DoorKeeper::run()
{
    int busy = 0; // how many more short waits after the last arrival
    unsigned looked = 0; // the accepted connections reported before the last look
    auto look = [&] {
        looked = _acceptedReports;
        decideNewConnections();
    };
    while(!_stopping)
    {
        epoll_event events[4];
        _idle = busy == 0;
        // One reported while we were not idle wrote nothing to wake us.
        const bool missed = _idle && _acceptedReports != looked;
        const int n = epoll_wait(_epoll, events, 4, missed ? 0 : nextLook(busy));
        _idle = false;
        bool arrived = false;
        bool reported = false;
        for(int i = 0; i < n; ++i)
        {
            if(events[i].data.fd == _reported)
            {
                uint64_t count;
                reported = read(_reported, &count, sizeof(count)) > 0;
            }
            else if(events[i].data.fd != _wake)
            {
                arrived = true;
            }
        }
        if(arrived)
        {
            busy = 20; // the adapter may take a moment to accept it
        }
        else if(busy > 0)
        {
            --busy;
        }
        else if(_listening || reported)
        {
            // Idle, or a report for a connection waiting for it: only a
            // connection the adapter took before we saw it queued is left
            // to find, and one look finds it.
            look();
            continue;
        }
        // A connection is decided as soon as the adapter has taken it from
        // the queue: it may read from it at once. Once more a moment after
        // the queue is empty, for one taken just then.
        for(int i = 0; i < 200 && !_stopping; ++i)
        {
            const bool queued = _listening && connectionQueued();
            look();
            if(!queued && i > 0)
            {
                break;
            }
            usleep(50);
        }
    }
}

int
DoorKeeper::nextLook(int busy) const
{
    int timeout = busy > 0 ? 1 : !_listening ? 5 : quietLook;
    if(!_waiting.empty())
    {
        // A report wakes us; its absence is decided at the first deadline.
        auto first = std::chrono::steady_clock::time_point::max();
        for(const auto& w : _waiting)
        {
            first = std::min(first, w.second);
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - std::chrono::steady_clock::now());
        timeout = std::min<int>(timeout, std::max<int>(1, static_cast<int>(left.count())));
    }
    return timeout;
}

bool
DoorKeeper::connectionQueued()
{
    std::lock_guard<std::mutex> lock(_listenerMutex);
    pollfd p = {_listener, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

void
DoorKeeper::decideNewConnections()
{
    // The adapter's connections are its sockets bound at its own address
    // pair: those created after the router, like every other of its sockets.
    const std::map<unsigned long, int> held = _own->heldNow();
    std::map<unsigned long, Verdict> decided;
    std::vector<std::pair<unsigned long, int>> fresh;
    std::vector<TcpEnds> ends; // ours and the peer's of each fresh one
    for(const std::pair<const unsigned long, int>& h : held)
    {
        std::map<unsigned long, Verdict>::const_iterator p = _decided.find(h.first);
        if(p != _decided.end())
        {
            if(p->second == Refused)
            {
                cut(h.first, h.second); // not gone yet
            }
            decided.insert(*p);
            continue;
        }
        TcpEnds e;
        if(!connectedEnds(h.second, h.first, e) || e.localAddress != _address || e.localPort != _port)
        {
            decided[h.first] = Other;
            continue;
        }
        fresh.push_back(h);
        ends.push_back(e);
        ends.push_back(e.reversed());
    }
    if(fresh.empty())
    {
        _decided.swap(decided);
        _waiting.clear();
        return;
    }

    std::vector<TcpSocket> found;
    std::vector<SocketTable::Result> results;
    kernelSockets().findAll(ends, found, results);
    const auto now = std::chrono::steady_clock::now();
    std::map<unsigned long, std::chrono::steady_clock::time_point> waiting;
    for(size_t i = 0; i < fresh.size(); ++i)
    {
        const unsigned long inode = fresh[i].first;
        const TcpSocket& mine = found[2 * i];
        const TcpSocket& peer = found[2 * i + 1];
        // Another process's socket is refused at once; one of ours only
        // with the report that our middleware opened it.
        const bool ours = mine.inode == inode &&
                          ownConnection(ends[2 * i], results[2 * i], mine, results[2 * i + 1], peer,
                                        [&held](unsigned long p) { return held.count(p) != 0; });
        const bool own = ours && _reports->reported(ends[2 * i]);
        if(ours && !own)
        {
            std::map<unsigned long, std::chrono::steady_clock::time_point>::const_iterator w = _waiting.find(inode);
            const auto until = w != _waiting.end() ? w->second : now + reportWait;
            if(now < until)
            {
                waiting[inode] = until; // undecided for now
                continue;
            }
        }
        if(own)
        {
            // Ice opens its sockets without close-on-exec: a program this
            // process starts would hold both ends of the connection.
            keepFromChildren(mine.inode, held);
            keepFromChildren(peer.inode, held);
            // Open already, unless its report found no socket.
            onSocket(inode, fresh[i].second, [this](int fd) { _gate->open(fd); });
        }
        else
        {
            cut(inode, fresh[i].second);
        }
        decided[inode] = own ? Admitted : Refused;
    }
    // What this process no longer holds is gone, and its inode with it.
    _decided.swap(decided);
    _waiting.swap(waiting);
}

}
