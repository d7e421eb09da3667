#include <DoorKeeper.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace IceForward
{

namespace
{

void
setDefault(const Ice::PropertiesPtr& properties, const std::string& key, const std::string& value)
{
    if(properties->getProperty(key).empty())
    {
        properties->setProperty(key, value);
    }
}

// Resets the connection under whoever holds the socket: reads end, writes
// fail, and the last close sends a reset instead of waiting for the peer.
void
cut(unsigned long inode, int seenAt)
{
    const int fd = duplicateSocket(inode, seenAt);
    if(fd < 0)
    {
        return; // closed meanwhile
    }
    const linger reset = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

void
keepFromChildren(unsigned long inode, const std::map<unsigned long, int>& held)
{
    std::map<unsigned long, int>::const_iterator p = held.find(inode);
    // Only while the descriptor is still that socket's.
    if(p != held.end() && socketInode(p->second) == inode)
    {
        fcntl(p->second, F_SETFD, fcntl(p->second, F_GETFD) | FD_CLOEXEC);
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

void
limitForwardAdapter(const Ice::PropertiesPtr& properties)
{
    // In KB, for the largest message decompressed too: the window's calls and
    // the router's registrations are far smaller, and a program that calls
    // with more sets its own.
    setDefault(properties, "forward.MessageSizeMax", "256");
    // Dispatch only hands requests to the worker; a second thread lets one
    // connection's message be read while another's is.
    setDefault(properties, "forward.ThreadPool.Size", "1");
    setDefault(properties, "forward.ThreadPool.SizeMax", "2");
}

DoorKeeper::DoorKeeper(const Ice::ObjectAdapterPtr& adapter, const std::shared_ptr<const OwnSockets>& own) :
    _own(own),
    _address(0),
    _port(0),
    _listener(-1),
    _listening(false),
    _wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
    _epoll(epoll_create1(EPOLL_CLOEXEC)),
    _stopping(false)
{
    const Ice::EndpointSeq endpoints = adapter->getEndpoints();
    for(const Ice::EndpointPtr& endpoint : endpoints)
    {
        Ice::TCPEndpointInfoPtr tcp = Ice::TCPEndpointInfoPtr::dynamicCast(endpoint->getInfo());
        in_addr a;
        if(tcp && inet_pton(AF_INET, tcp->host.c_str(), &a) == 1)
        {
            _address = a.s_addr;
            _port = tcp->port;
            break;
        }
    }
    if(_wake < 0 || _epoll < 0)
    {
        throw Ice::SyscallException(__FILE__, __LINE__, errno);
    }
    epoll_event wake = {};
    wake.events = EPOLLIN;
    wake.data.fd = _wake;
    epoll_ctl(_epoll, EPOLL_CTL_ADD, _wake, &wake);
    // Without a copy of the listener, the kernel's tables are read every few ms.
    _listener = listenerCopy(_address, _port);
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
    close(_wake);
}

void
DoorKeeper::stopListening()
{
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
    bool waiting = false;
    while(!_stopping)
    {
        // A connection not yet accepted is looked at again soon: the adapter
        // takes it within microseconds and may read from it at once.
        const int timeout = waiting ? 1 : _listening ? 100 : 5;
        epoll_event events[4];
        epoll_wait(_epoll, events, 4, timeout);
        if(!_stopping)
        {
            waiting = decideNewConnections();
        }
    }
}

bool
DoorKeeper::decideNewConnections()
{
    std::vector<TcpConnection> connections;
    kernelSockets().accepted(_address, _port, connections);

    bool waiting = false;
    std::map<unsigned long, int> held; // looked at once, for all new connections
    bool looked = false;
    std::map<unsigned long, Verdict> decided;
    for(const TcpConnection& c : connections)
    {
        const unsigned long inode = c.ours.inode;
        if(inode == 0)
        {
            waiting = true; // no descriptor yet: nothing to cut
            continue;
        }
        std::map<unsigned long, Verdict>::const_iterator p = _decided.find(inode);
        Verdict verdict = p != _decided.end() ? p->second : Refused;
        if(p == _decided.end() || verdict == Refused)
        {
            if(!looked)
            {
                held = _own->heldNow();
                looked = true;
            }
            if(p == _decided.end() && c.peerFound &&
               ownConnection(c.ours, c.peer, [&held](unsigned long i) { return held.count(i) != 0; }))
            {
                verdict = Admitted;
                // Ice opens its sockets without close-on-exec: a program this
                // process starts would hold both ends of the connection.
                keepFromChildren(c.ours.inode, held);
                keepFromChildren(c.peer.inode, held);
            }
            else
            {
                std::map<unsigned long, int>::const_iterator fd = held.find(inode);
                cut(inode, fd != held.end() ? fd->second : -1);
            }
        }
        decided[inode] = verdict;
    }
    // What is no longer established is gone, and its inode with it.
    _decided.swap(decided);
    return waiting;
}

}
