#include <admission/DescriptorLook.h>
#include <admission/DoorKeeper.h>
#include <admission/DoorStep.h>
#include <admission/Gate.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace IceForward
{

namespace
{

// Every connection the adapter accepts is reported, and decided on that
// report. What was accepted and never reported, which should not happen,
// is found by a look at every descriptor, at most this seldom after an
// arrival (ms): a look costs a stat of each.
const int quietLook = 10000;

// While the adapter has no listener, how often its new one is looked for (ms).
const int listenerLook = 5;

// After an arrival, when the adapter's hold of its listener is looked at
// again (ms after the last look): it gives the listener up at once when the
// process has no descriptor left to accept with.
const int listenerChecks[] = {10, 100, 1000};

// The arrival on the listener, in epoll's data.
const int arrival = -1;

// Runs f on a descriptor of our own for the socket seen at fd, unless it is
// closed meanwhile; false then.
template<class F>
bool
onSocket(unsigned long inode, int seenAt, F f)
{
    const int fd = duplicateSocket(inode, seenAt);
    if(fd < 0)
    {
        return false;
    }
    f(fd);
    close(fd);
    return true;
}

// The socket of the connection accepted with these ends. The kernel answers
// for the listener when the connection is gone: that is never one.
bool
acceptedSocket(const TcpEnds& accepted, TcpSocket& socket)
{
    return kernelSockets().find(accepted, socket) == SocketTable::Found && socket.inode != 0 &&
           socket.state != TcpListen && socket.ends == accepted;
}

// The gate of the connection accepted at listening from opened, a connection
// our middleware reports it opened there: it sends its first request next.
void
openGateOf(const OwnSockets& own, const Gate& gate, const TcpEnds& listening, const TcpEnds& opened)
{
    if(opened.remoteAddress != listening.localAddress || opened.remotePort != listening.localPort)
    {
        return; // to another endpoint
    }
    TcpSocket socket;
    if(acceptedSocket(opened.reversed(), socket))
    {
        onSocket(socket.inode, own.descriptorOf(socket.inode), [&gate](int fd) { gate.open(fd); });
    }
}

void
keepFromChildren(unsigned long inode, int fd)
{
    const DescriptorLook look;
    // Only while the descriptor is still that socket's.
    if(fd >= 0 && socketInode(fd) == inode)
    {
        fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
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

void
wakeUp(int eventFd)
{
    const uint64_t one = 1;
    if(write(eventFd, &one, sizeof(one)) < 0)
    {
        // The counter is full: the thread is woken already.
    }
}

}

DoorKeeper::DoorKeeper(const Ice::ObjectAdapterPtr& adapter, const std::shared_ptr<const OwnSockets>& own,
                       const std::shared_ptr<ReportedConnections>& reports) :
    _own(own),
    _reports(reports),
    _address(0),
    _port(0),
    _listening(true),
    _listener(0),
    _listenerFd(-1),
    _listenerChecks(0),
    _wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
    _reported(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
    _epoll(epoll_create1(EPOLL_CLOEXEC)),
    _stopping(false),
    _unlooked(false),
    _lastFullLook(Clock::now())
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
    // A refused connection must still be cut when the process has no other descriptor.
    keepSpareDescriptor();
    if(!watchListener())
    {
        _gate = std::make_shared<const Gate>(-1); // no listener to close it on: it says so
    }
    warnOfWeakGate(adapter->getCommunicator()->getLogger(), *_gate);
    const int reported = _reported;
    const TcpEnds listening = {_address, _port, 0, 0};
    const std::shared_ptr<const OwnSockets> ownSockets = _own;
    const std::shared_ptr<const Gate> gate = _gate;
    _reports->onOpened([ownSockets, gate, reported, listening](const TcpEnds& opened) {
        openGateOf(*ownSockets, *gate, listening, opened);
        wakeUp(reported);
    });
    _reports->onAccepted([reported] { wakeUp(reported); });
    // Without the filter, plainly foreign connections with bytes to read are
    // cut before the middleware reads them; this thread decides the rest.
    if(!_gate->filtered())
    {
        const auto step = std::make_shared<const DoorStep>(_own, _reports, _address, _port);
        _reports->onArrival([step](const TcpEnds& accepted) { return step->refused(accepted); });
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
    _listening = false;
}

void
DoorKeeper::stop()
{
    stopListening();
    _reports->onOpened(nullptr);
    _reports->onArrival(nullptr);
    _reports->onAccepted(nullptr);
    if(!_thread.joinable())
    {
        return;
    }
    _stopping = true;
    wakeUp(_wake);
    _thread.join();
}

void
DoorKeeper::run()
{
    // This thread's socket to the kernel's tables, opened while descriptors are there.
    TcpSocket listener;
    kernelSockets().find({_address, _port, 0, 0}, listener);
    while(!_stopping)
    {
        epoll_event events[4];
        const int n = epoll_wait(_epoll, events, 4, nextLook(Clock::now()));
        const auto now = Clock::now();
        for(int i = 0; i < n; ++i)
        {
            if(events[i].data.fd == _reported)
            {
                uint64_t count;
                if(read(_reported, &count, sizeof(count)) < 0)
                {
                    // Read by nobody else: another wake-up comes with the next report.
                }
            }
            else if(events[i].data.fd == arrival)
            {
                arrived(now);
            }
        }
        checkListener(now);
        decideNewConnections(now);
    }
}

int
DoorKeeper::nextLook(Clock::time_point now) const
{
    auto until = Clock::time_point::max();
    for(const auto& u : _undecided)
    {
        until = std::min(until, u.second.next);
    }
    if(_listening && _listener == 0)
    {
        until = std::min(until, now + std::chrono::milliseconds(listenerLook));
    }
    else if(_listening && _listenerChecks > 0)
    {
        until = std::min(until, _nextListenerCheck);
    }
    if(_unlooked || (_listening && _listener == 0))
    {
        until = std::min(until, _lastFullLook + std::chrono::milliseconds(quietLook));
    }
    if(until == Clock::time_point::max())
    {
        return -1; // until something happens
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    return std::max<int>(0, static_cast<int>(std::min<long long>(left.count(), quietLook)));
}

bool
DoorKeeper::watchListener()
{
    const TcpEnds ends = {_address, _port, 0, 0};
    TcpSocket listener;
    if(kernelSockets().find(ends, listener) != SocketTable::Found || listener.state != TcpListen)
    {
        return false;
    }
    // Only the adapter's own: another process may have taken the port while it had none.
    const int fd = _own->descriptorOf(listener.inode);
    const int copy = duplicateSocket(listener.inode, fd);
    if(copy < 0)
    {
        return false;
    }
    if(!_gate)
    {
        _gate = std::make_shared<const Gate>(copy); // before the adapter accepts anything
    }
    else
    {
        _gate->closeOn(copy);
    }
    // Watched through the copy, which then goes: epoll lets go of a socket
    // once its last descriptor is closed, so the watch never keeps alive a
    // listener that the adapter has given up, whose port it could not bind again.
    epoll_event arrivals = {};
    arrivals.events = EPOLLIN | EPOLLET; // once per connection, however long the adapter takes to accept
    arrivals.data.fd = arrival;
    epoll_ctl(_epoll, EPOLL_CTL_ADD, copy, &arrivals);
    close(copy);
    _listener = listener.inode;
    _listenerFd = fd;
    return true;
}

void
DoorKeeper::arrived(Clock::time_point now)
{
    _unlooked = true;
    _listenerChecks = static_cast<int>(sizeof(listenerChecks) / sizeof(listenerChecks[0]));
    _nextListenerCheck = now + std::chrono::milliseconds(listenerChecks[0]);
}

void
DoorKeeper::checkListener(Clock::time_point now)
{
    if(!_listening)
    {
        return;
    }
    if(_listener != 0)
    {
        // One stat: whether the adapter's descriptor is still its listener.
        const DescriptorLook look;
        if(socketInode(_listenerFd) == _listener)
        {
            if(_listenerChecks > 0 && now >= _nextListenerCheck)
            {
                --_listenerChecks;
                const int step = static_cast<int>(sizeof(listenerChecks) / sizeof(listenerChecks[0])) - _listenerChecks;
                _nextListenerCheck = now + std::chrono::milliseconds(listenerChecks[std::min(step, 2)]);
            }
            return;
        }
        // Given up: the adapter makes another a second later, when it can.
        _own->released(_listenerFd);
        _listener = 0;
        _listenerFd = -1;
        _listenerChecks = 0;
    }
    watchListener();
}

void
DoorKeeper::decideNewConnections(Clock::time_point now)
{
    std::vector<TcpEnds> accepted;
    const bool complete = _reports->takeAccepted(accepted);
    std::vector<Undecided> due;
    for(const TcpEnds& ends : accepted)
    {
        if(ends.localAddress == _address && ends.localPort == _port)
        {
            due.push_back({ends, 0, -1, now, now});
        }
    }
    // Those waiting: at their report, or once their wait is over.
    for(auto u = _undecided.begin(); u != _undecided.end();)
    {
        if(now >= u->second.next || _reports->reported(u->second.ends))
        {
            due.push_back(u->second);
            u = _undecided.erase(u);
        }
        else
        {
            ++u;
        }
    }
    const bool unwatched = _listening && _listener == 0; // no arrival tells of what a report missed
    if(!complete || ((_unlooked || unwatched) && now >= _lastFullLook + std::chrono::milliseconds(quietLook)))
    {
        lookAtEverySocket(due, now);
    }
    // Asked of the kernel together, as many at a time as a flood brings;
    // a stop waits for one batch at most.
    const size_t batch = 256;
    for(size_t first = 0; first < due.size() && !_stopping; first += batch)
    {
        judgeAll(std::vector<Undecided>(due.begin() + first, due.begin() + std::min(due.size(), first + batch)), now);
    }
    forgetGone();
}

void
DoorKeeper::judgeAll(const std::vector<Undecided>& due, Clock::time_point now)
{
    std::vector<TcpEnds> ends; // ours and the peer's of each
    for(const Undecided& u : due)
    {
        ends.push_back(u.ends);
        ends.push_back(u.ends.reversed());
    }
    std::vector<TcpSocket> found;
    std::vector<SocketTable::Result> results;
    kernelSockets().findAll(ends, found, results);
    // Where the adapter holds each: among the likely descriptors, else one
    // look at every descriptor for all that were not.
    std::map<unsigned long, int> everySocket;
    bool lookedAtEvery = false;
    auto descriptorOf = [&](unsigned long inode) {
        const int likely = _own->descriptorOf(inode, false);
        if(likely >= 0 || lookedAtEvery)
        {
            return likely >= 0 ? likely : everySocket.count(inode) ? everySocket[inode] : -1;
        }
        everySocket = _own->heldNow();
        lookedAtEvery = true;
        return everySocket.count(inode) ? everySocket[inode] : -1;
    };
    for(size_t i = 0; i < due.size(); ++i)
    {
        Undecided u = due[i];
        const TcpSocket& mine = found[2 * i];
        // The kernel answers for the listener when the connection is gone.
        const bool accepted = results[2 * i] == SocketTable::Found && mine.inode != 0 && mine.state != TcpListen &&
                              mine.ends == u.ends;
        if(u.inode == 0)
        {
            // Just reported: gone already, or reported before.
            if(!accepted || _decided.count(mine.inode) || _undecided.count(mine.inode) ||
               (u.fd = descriptorOf(mine.inode)) < 0)
            {
                continue;
            }
            u.inode = mine.inode;
        }
        else if(_decided.count(u.inode) || _undecided.count(u.inode))
        {
            continue; // found twice in one look
        }
        judge(u, mine, results[2 * i + 1], found[2 * i + 1], now);
    }
}

void
DoorKeeper::judge(Undecided u, const TcpSocket& mine, SocketTable::Result peerFound, const TcpSocket& peer,
                  Clock::time_point now)
{
    int peerFd = -1;
    // Another process's socket is refused at once; one of ours only
    // with the report that our middleware opened it.
    const bool ours = mine.inode == u.inode &&
                      ownConnection(u.ends, SocketTable::Found, mine, peerFound, peer, [&](unsigned long) {
                          peerFd = peerDescriptor(*_own, peer);
                          return peerFd >= 0;
                      });
    const bool own = ours && _reports->reported(u.ends);
    if(ours && !own && mayWait(u, now))
    {
        const auto reportDue = u.since + reportWait;
        u.next = now < reportDue ? reportDue : std::min(now + reportWait / 4, u.since + establishingWait);
        _undecided[u.inode] = u; // undecided for now
        return;
    }
    settle(u.inode, u.fd, own, peer, peerFd);
}

// Our own connection waits for its report while nothing it sends reaches the
// adapter: up to reportWait, and for as long as the middleware is still
// establishing a connection to the adapter (its client thread, which reads
// the validation and reports, may be held by a slow callback), up to establishingWait.
bool
DoorKeeper::mayWait(const Undecided& u, Clock::time_point now) const
{
    return now < u.since + reportWait || (now < u.since + establishingWait && _reports->establishingTo(_port));
}

void
DoorKeeper::settle(unsigned long inode, int fd, bool admitted, const TcpSocket& peer, int peerFd)
{
    bool done = true;
    if(admitted)
    {
        // Ice opens its sockets without close-on-exec: a program this
        // process starts would hold both ends of the connection.
        keepFromChildren(inode, fd);
        keepFromChildren(peer.inode, peerFd);
        // Open already, unless its report found no socket.
        onSocket(inode, fd, [this](int socket) { _gate->open(socket); });
    }
    else
    {
        done = cut(inode, fd);
        _own->released(fd); // the middleware closes it next: the likeliest number for the next socket
    }
    _decided[inode] = {admitted, done, fd, admitted ? peer.inode : 0, admitted ? peerFd : -1};
}

// What the adapter no longer holds is gone, and its inode with it; its
// descriptor's number is the likeliest for the next socket.
void
DoorKeeper::forgetGone()
{
    const DescriptorLook look;
    for(auto d = _decided.begin(); d != _decided.end();)
    {
        if(socketInode(d->second.fd) == d->first)
        {
            if(!d->second.admitted && !d->second.cut)
            {
                d->second.cut = cut(d->first, d->second.fd);
            }
            ++d;
            continue;
        }
        _own->released(d->second.fd);
        if(d->second.peerFd >= 0 && socketInode(d->second.peerFd) != d->second.peer)
        {
            _own->released(d->second.peerFd);
        }
        d = _decided.erase(d);
    }
}

// Every socket of the process, for a connection of the adapter that was
// never reported: this look's cost grows with the descriptors open.
void
DoorKeeper::lookAtEverySocket(std::vector<Undecided>& found, Clock::time_point now)
{
    _lastFullLook = now;
    _unlooked = false;
    for(const std::pair<const unsigned long, int>& h : _own->heldNow())
    {
        TcpEnds e;
        if(!_decided.count(h.first) && !_undecided.count(h.first) && connectedEnds(h.second, h.first, e) &&
           e.localAddress == _address && e.localPort == _port)
        {
            found.push_back({e, h.first, h.second, now, now});
        }
    }
}

}
