#ifndef DOOR_KEEPER_H
#define DOOR_KEEPER_H

#include <admission/AdmissionRule.h>
#include <admission/ReportedConnections.h>

#include <Ice/Ice.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace IceForward
{

class Gate;

// Decides each connection to the adapter as soon as the adapter has
// accepted it, without waiting for a request: one whose other end is no
// socket of own is cut off under the middleware at once (its socket shut
// down, and reset when the middleware closes it); one whose other end is,
// but that the communicator has not reported opening, when the report has
// not come within reportWait (establishingWait while the communicator is
// still establishing a connection to the adapter). Until then, the gate on
// the listener keeps whatever the connection sends from the middleware:
// the report of our own connection opens it, before its first request.
// Each connection is found by the communicator's report that it accepted
// it, so a decision costs the same however many descriptors are open.
// Without the socket filter the door step (DoorStep) cuts the plainly
// foreign ones before, on the middleware's thread.
// Runs on a thread of its own from construction to stop().
class DoorKeeper : public IceUtil::Shared
{
public:
    DoorKeeper(const Ice::ObjectAdapterPtr&, const std::shared_ptr<const OwnSockets>& own,
               const std::shared_ptr<ReportedConnections>& reports);
    ~DoorKeeper() override;

    // From then on a listener the adapter makes anew is left alone. Call it
    // before the adapter is destroyed.
    void stopListening();
    // Waits for the thread to end. Call it once the adapter takes no more
    // connections: after the communicator's destroy.
    void stop();

private:
    typedef std::chrono::steady_clock Clock;

    struct Decided
    {
        bool admitted;
        bool cut;             // a refused one whose cut went through
        int fd;               // where the adapter's middleware holds it
        unsigned long peer;   // an admitted one's other end, 0 if unknown
        int peerFd;
    };

    struct Undecided
    {
        TcpEnds ends;
        unsigned long inode; // 0: not yet known (a connection just reported)
        int fd;
        Clock::time_point since; // when it was first seen
        Clock::time_point next;  // when to look at it again without a report
    };

    void run();
    int nextLook(Clock::time_point now) const;

    // The adapter's listener: watched for arrivals, with the gate on it,
    // for as long as the adapter holds it; when it gives it up (it does
    // when the process runs out of descriptors), the one it makes anew is
    // looked for.
    bool watchListener();
    void arrived(Clock::time_point now);
    void checkListener(Clock::time_point now);

    void decideNewConnections(Clock::time_point now);
    void judgeAll(const std::vector<Undecided>&, Clock::time_point now);
    void judge(Undecided, const TcpSocket& mine, SocketTable::Result peerFound, const TcpSocket& peer,
               Clock::time_point now);
    bool mayWait(const Undecided&, Clock::time_point now) const;
    void settle(unsigned long inode, int fd, bool admitted, const TcpSocket& peer, int peerFd);
    void forgetGone();
    void lookAtEverySocket(std::vector<Undecided>& found, Clock::time_point now);

    const std::shared_ptr<const OwnSockets> _own;
    const std::shared_ptr<ReportedConnections> _reports;
    uint32_t _address;
    int _port;
    std::shared_ptr<const Gate> _gate; // made on the first listener, before the adapter accepts
    std::atomic<bool> _listening;      // until stopListening()
    unsigned long _listener;      // the inode of the listener watched, 0 if none
    int _listenerFd;              // where the adapter holds it
    int _listenerChecks;          // how many more looks at it after the last arrival
    Clock::time_point _nextListenerCheck;
    int _wake;
    int _reported; // readable once a connection was reported since the last look
    int _epoll;
    std::atomic<bool> _stopping;
    bool _unlooked; // arrivals since the last look at every socket
    Clock::time_point _lastFullLook;
    std::map<unsigned long, Decided> _decided;     // the adapter's connections, by inode
    std::map<unsigned long, Undecided> _undecided; // those waiting for their report
    std::thread _thread;
};

}

#endif
