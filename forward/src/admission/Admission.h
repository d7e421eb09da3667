#ifndef ADMISSION_H
#define ADMISSION_H

#include <Ice/Ice.h>
#include <Ice/Instrumentation.h>

#include <functional>
#include <memory>

namespace IceForward
{

class DoorKeeper;
class OwnConnections;
class OwnSockets;
class ReportedConnections;

// Who is served by the adapter "forward": only connections this
// communicator's middleware opened to it. Its observer must be the one the
// communicator is made with, since that is the only way to learn of them;
// the door keeper decides each connection as the adapter accepts it, and the
// check at dispatch decides again whatever reached a servant before that.
class Admission
{
public:
    // program: the observer the program gave, if any, which still sees
    // everything the communicator reports; invoked: told of the proxy of
    // each invocation the communicator starts.
    Admission(const Ice::Instrumentation::CommunicatorObserverPtr& program,
              const std::function<void(const Ice::ObjectPrxPtr&)>& invoked);
    ~Admission();

    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    // For the communicator's InitializationData.
    Ice::Instrumentation::CommunicatorObserverPtr observer() const { return _observer; }

    // The servant behind the check at dispatch.
    Ice::ObjectPtr checked(const Ice::ObjectPtr& servant) const;

    // Starts the door keeper for the adapter, before the adapter is
    // activated; each connection admitted gets the connection management acm.
    void guard(const Ice::ObjectAdapterPtr&, const Ice::ACM& acm);
    // The door keeper's steps of the teardown: before the communicator's
    // destroy, and once the adapter takes no more connections.
    void stopListening();
    void stop();

    // Cuts off, at their sockets, the TCP connections the communicator
    // opened and has not closed yet, those to the adapter on ownPort on
    // 127.0.0.1 spared: whatever their peers do, the communicator's destroy
    // then waits for none of them.
    void dropOpened(int ownPort) const;

private:
    const std::shared_ptr<const OwnSockets> _own;
    const std::shared_ptr<ReportedConnections> _reports;
    const Ice::Instrumentation::CommunicatorObserverPtr _observer;
    const std::shared_ptr<OwnConnections> _connections;
    std::shared_ptr<DoorKeeper> _door;
};
typedef std::shared_ptr<Admission> AdmissionPtr;

}

#endif
