#include <admission/DescriptorLook.h>
#include <admission/DoorKeeper.h>
#include <admission/DoorStep.h>
#include <admission/Gate.h>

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
    _endpoint(listeningEndpoint(adapter->getEndpoints())),
    _listening(true),
    _listener(0),
    _listenerFd(-1),
    _listenerChecks(0),
    _wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
    _reported(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
    _epoll(epoll_create1(EPOLL_CLOEXEC)),
    _stopping(false),
    _unlooked(false),
    _lastFullLook(Clock::now()),
    _judge(own, reports, _endpoint, _stopping)
{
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
    const TcpEnds listening = {_endpoint.address, _endpoint.port, 0, 0};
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
        const auto step = std::make_shared<const DoorStep>(_own, _reports, _endpoint.address, _endpoint.port);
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
    kernelSockets().find({_endpoint.address, _endpoint.port, 0, 0}, listener);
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
    auto until = _judge.nextDue();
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
    const TcpEnds ends = {_endpoint.address, _endpoint.port, 0, 0};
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
    const bool unwatched = _listening && _listener == 0; // no arrival tells of what a report missed
    const bool quietLookDue =
        (_unlooked || unwatched) && now >= _lastFullLook + std::chrono::milliseconds(quietLook);
    if(_judge.decide(*_gate, quietLookDue, now))
    {
        _lastFullLook = now;
        _unlooked = false;
    }
}

}
