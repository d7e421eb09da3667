#ifndef DOOR_KEEPER_H
#define DOOR_KEEPER_H

#include <Ipv4Endpoint.h>
#include <admission/ConnectionJudge.h>
#include <admission/OwnSockets.h>
#include <admission/ReportedConnections.h>

#include <Ice/Ice.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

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
class DoorKeeper
{
public:
    DoorKeeper(const Ice::ObjectAdapterPtr&, const std::shared_ptr<const OwnSockets>& own,
               const std::shared_ptr<ReportedConnections>& reports);
    ~DoorKeeper();

    // From then on a listener the adapter makes anew is left alone. Call it
    // before the adapter is destroyed.
    void stopListening();
    // Waits for the thread to end. Call it once the adapter takes no more
    // connections: after the communicator's destroy.
    void stop();

private:
    typedef ConnectionJudge::Clock Clock;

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

    const std::shared_ptr<const OwnSockets> _own;
    const std::shared_ptr<ReportedConnections> _reports;
    const Ipv4Endpoint _endpoint; // where the adapter listens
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
    ConnectionJudge _judge;
    std::thread _thread;
};

}

#endif
