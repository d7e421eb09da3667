#ifndef DOOR_KEEPER_H
#define DOOR_KEEPER_H

#include <admission/AdmissionRule.h>
#include <admission/ReportedConnections.h>

#include <Ice/Ice.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace IceForward
{

class Gate;

// Decides each connection to the adapter as soon as the kernel has handed
// it to the adapter, without waiting for a request: one whose other end is
// no socket of own is cut off under the middleware at once (its socket shut
// down, and reset when the middleware closes it); one whose other end is,
// but that the communicator has not reported opening, when the report has
// not come within reportWait. Until then, the gate on the listener keeps
// whatever the connection sends from the middleware: the report of our own
// connection opens it, before its first request.
// Runs on a thread of its own from construction to stop().
class DoorKeeper : public IceUtil::Shared
{
public:
    DoorKeeper(const Ice::ObjectAdapterPtr&, const std::shared_ptr<const OwnSockets>& own,
               const std::shared_ptr<ReportedConnections>& reports);
    ~DoorKeeper();

    // Drops the copy of the adapter's listener, from then on reading the
    // kernel's tables every few ms. Call it before the adapter is destroyed:
    // the middleware's own wait for the listener's events would otherwise
    // go on seeing the events of the copy.
    void stopListening();
    // Waits for the thread to end. Call it once the adapter takes no more
    // connections: after the communicator's destroy.
    void stop();

private:
    enum Verdict
    {
        Admitted,
        Refused,
        Other // not one of the adapter's connections
    };

    void run();
    int nextLook(int busy) const;
    bool connectionQueued();
    void decideNewConnections();

    const std::shared_ptr<const OwnSockets> _own;
    const std::shared_ptr<ReportedConnections> _reports;
    uint32_t _address;
    int _port;
    std::mutex _listenerMutex;
    int _listener; // a copy of the adapter's, to learn of each new connection
    std::shared_ptr<const Gate> _gate;
    std::atomic<bool> _listening;
    int _wake;
    int _reported; // readable once a connection was reported since the last look
    int _epoll;
    std::atomic<bool> _stopping;
    std::atomic<bool> _idle; // waiting for the next arrival, report or idle look
    std::atomic<unsigned> _acceptedReports; // connections the observer reported accepted
    std::map<unsigned long, Verdict> _decided; // each socket of this process, by inode
    // Those waiting for their report, by inode, until when.
    std::map<unsigned long, std::chrono::steady_clock::time_point> _waiting;
    std::thread _thread;
};
typedef IceUtil::Handle<DoorKeeper> DoorKeeperPtr;

}

#endif
