#ifndef RECORDING_SERVER_H
#define RECORDING_SERVER_H

// A real server on its own communicator and adapter on 127.0.0.1 that answers
// every identity like a Demo::Hello and records what reaches it.

#include <Ice/Ice.h>
#include <IceUtil/Monitor.h>
#include <IceUtil/Timer.h>

#include <chrono>
#include <string>
#include <vector>

// A communicator that does not warn about connections or dispatches, with
// these properties on top and the observer, if any.
Ice::CommunicatorPtr quietCommunicator(const Ice::PropertyDict& properties = Ice::PropertyDict(),
                                       const Ice::Instrumentation::CommunicatorObserverPtr& observer = 0);
// What it is made with, for a router to make it.
Ice::InitializationData quietInitData(const Ice::PropertyDict& properties = Ice::PropertyDict(),
                                      const Ice::Instrumentation::CommunicatorObserverPtr& observer = 0);

struct Request
{
    Ice::Identity id;
    std::string facet;
    std::string operation;
    Ice::OperationMode mode;
    Ice::Context ctx;
    std::vector<Ice::Byte> inParams;
    bool oneway; // the request id is 0 for oneways
};

class RecordingServer
{
public:
    enum Reply
    {
        Ok,            // an empty reply
        Results,       // a reply with resultsOf(the operation)
        UserException, // raises Test::Boom
        Never          // holds the dispatch until stop()
    };

    // The encoded results of a successful reply that names the operation.
    static std::vector<Ice::Byte> resultsOf(const std::string& operation);

    // Extra properties for the server's communicator, e.g. thread pool sizes;
    // "Recording.Endpoints" replaces its endpoint on tcp 127.0.0.1.
    explicit RecordingServer(const Ice::PropertyDict& properties = Ice::PropertyDict());
    ~RecordingServer();

    // "hello:tcp -h 127.0.0.1 -p <port>", or the transport of its endpoint
    std::string proxy(const std::string& identity = "hello") const;
    int port() const;

    // Takes no connection and reads no request from hold() to activate().
    void hold();
    void activate();

    void setReply(Reply);
    void setDelay(std::chrono::milliseconds);

    std::vector<Request> requests() const;
    size_t count() const;
    // Waits until at least n requests arrived; false after the time-out.
    bool waitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void clear();

    // Answers held dispatches with a failure and shuts the server down.
    void stop();

    class Servant;

private:
    Ice::CommunicatorPtr _communicator;
    Ice::ObjectAdapterPtr _adapter;
    IceUtil::Handle<Servant> _servant;
    std::string _transport;
    int _port;
};

#endif
