#include <Encapsulated.h>
#include <RecordingServer.h>
#include <Test.h>

#include <list>

class RecordingServer::Servant : public Ice::BlobjectAsync, public IceUtil::Monitor<IceUtil::Mutex>
{
public:
    Servant() : _reply(Ok), _delay(0), _timer(new IceUtil::Timer) {}

    void ice_invoke_async(const Ice::AMD_Object_ice_invokePtr& cb, const std::vector<Ice::Byte>& inParams,
                          const Ice::Current& current) override
    {
        Reply reply;
        std::chrono::milliseconds delay;
        {
            Lock lock(*this);
            Request r = {current.id, current.facet, current.operation, current.mode, current.ctx, inParams,
                         current.requestId == 0};
            // Stored before any answer goes out, so a client that has its reply already finds its
            // request here. Held requests count as well.
            _requests.push_back(r);
            notifyAll();
            reply = _reply;
            delay = _delay;
            // Tested before the delay, which therefore has no effect on held dispatches.
            if(reply == Never)
            {
                _held.push_back(cb);
                return;
            }
        }
        if(delay.count() > 0)
        {
            IceUtil::TimerTaskPtr task = new Answer(this, cb, reply, current.operation);
            {
                // Listed before it is scheduled: a short delay could otherwise let the task run
                // and look for itself first, leaving a stale entry behind.
                Lock lock(*this);
                _delayed.push_back(task);
            }
            _timer->schedule(task, IceUtil::Time::milliSeconds(delay.count()));
        }
        else
        {
            answer(cb, reply, current.operation);
        }
    }

    static void answer(const Ice::AMD_Object_ice_invokePtr& cb, Reply reply, const std::string& operation)
    {
        // Never does not get this far, as the dispatch returns after holding its callback, so the
        // last branch serves Ok.
        if(reply == Results)
        {
            cb->ice_response(true, resultsOf(operation));
        }
        else if(reply == UserException)
        {
            Test::Boom boom;
            boom.reason = "server said no";
            cb->ice_exception(boom);
        }
        else
        {
            cb->ice_response(true, std::vector<Ice::Byte>());
        }
    }

    void stop()
    {
        // A dispatch left unanswered would keep the communicator's destroy waiting.
        std::list<Ice::AMD_Object_ice_invokePtr> held;
        std::list<IceUtil::TimerTaskPtr> delayed;
        {
            // The lists are emptied under the lock but worked through after its release, because
            // running tasks and new dispatches need the same lock.
            Lock lock(*this);
            held.swap(_held);
            delayed.swap(_delayed);
            // Requests that take the lock from here on are answered directly, neither held nor
            // given to the timer about to be destroyed.
            _reply = Ok;
            _delay = std::chrono::milliseconds(0);
        }
        for(std::list<IceUtil::TimerTaskPtr>::const_iterator p = delayed.begin(); p != delayed.end(); ++p)
        {
            // True only for a task that had not started. One already running sends its own answer,
            // so each callback is completed once.
            if(_timer->cancel(*p))
            {
                held.push_back(IceUtil::Handle<Answer>::dynamicCast(*p)->_cb);
            }
        }
        // Waits for a task in progress, which may itself need the monitor; holding the lock here
        // would deadlock.
        _timer->destroy();
        for(std::list<Ice::AMD_Object_ice_invokePtr>::const_iterator p = held.begin(); p != held.end(); ++p)
        {
            (*p)->ice_exception(Ice::ObjectNotExistException(__FILE__, __LINE__));
        }
    }

    // A delayed answer. It keeps the reply chosen when the request arrived, so a later setReply()
    // does not alter it.
    class Answer : public IceUtil::TimerTask
    {
    public:
        Answer(Servant* servant, const Ice::AMD_Object_ice_invokePtr& cb, Reply reply, const std::string& operation) :
            _servant(servant), _cb(cb), _reply(reply), _operation(operation)
        {
        }

        void runTimerTask() override
        {
            // Once answered it is no longer stop()'s to cancel; kept, every
            // delayed request would stay in memory for the server's lifetime.
            {
                Lock lock(*_servant);
                _servant->_delayed.remove_if([this](const IceUtil::TimerTaskPtr& t) { return t.get() == this; });
            }
            answer(_cb, _reply, _operation);
        }

        Servant* _servant;
        Ice::AMD_Object_ice_invokePtr _cb;
        Reply _reply;
        std::string _operation;
    };

    // The monitor guards the settings, the records and both lists of pending dispatches.
    Reply _reply;
    std::chrono::milliseconds _delay;
    std::vector<Request> _requests;
    std::list<Ice::AMD_Object_ice_invokePtr> _held;
    std::list<IceUtil::TimerTaskPtr> _delayed;
    IceUtil::TimerPtr _timer;
};

Ice::InitializationData
quietInitData(const Ice::PropertyDict& properties, const Ice::Instrumentation::CommunicatorObserverPtr& observer)
{
    Ice::InitializationData initData;
    initData.properties = Ice::createProperties();
    initData.properties->setProperty("Ice.Warn.Connections", "0");
    initData.properties->setProperty("Ice.Warn.Dispatch", "0");
    // Applied after the defaults, so a caller can switch a warning back on.
    for(Ice::PropertyDict::const_iterator p = properties.begin(); p != properties.end(); ++p)
    {
        initData.properties->setProperty(p->first, p->second);
    }
    initData.observer = observer;
    return initData;
}

Ice::CommunicatorPtr
quietCommunicator(const Ice::PropertyDict& properties, const Ice::Instrumentation::CommunicatorObserverPtr& observer)
{
    return Ice::initialize(quietInitData(properties, observer));
}

RecordingServer::RecordingServer(const Ice::PropertyDict& properties) :
    _communicator(quietCommunicator(properties))
{
    // "Recording.Endpoints" picks another transport, such as ssl.
    Ice::PropertyDict::const_iterator configured = properties.find("Recording.Endpoints");
    const std::string endpoints = configured == properties.end() ? "tcp -h 127.0.0.1" : configured->second;
    _transport = endpoints.substr(0, endpoints.find(' '));
    _adapter = _communicator->createObjectAdapterWithEndpoints("Recording", endpoints);
    _servant = new Servant;
    _adapter->addDefaultServant(_servant, "");
    _adapter->activate();

    // With no port in the endpoint the system picks one, so it is read back from the created
    // adapter. The first endpoint must have an IP layer at some depth.
    Ice::EndpointInfoPtr info = _adapter->getEndpoints().front()->getInfo();
    while(!Ice::IPEndpointInfoPtr::dynamicCast(info))
    {
        info = info->underlying; // ssl runs over tcp
    }
    _port = Ice::IPEndpointInfoPtr::dynamicCast(info)->port;
}

RecordingServer::~RecordingServer()
{
    stop();
}

std::vector<Ice::Byte>
RecordingServer::resultsOf(const std::string& operation)
{
    // For "sayHello" this encodes the string "results of sayHello" and the number 8.
    return encapsulated("results of " + operation, static_cast<Ice::Int>(operation.size()));
}

std::string
RecordingServer::proxy(const std::string& identity) const
{
    return identity + ":" + _transport + " -h 127.0.0.1 -p " + std::to_string(_port);
}

int
RecordingServer::port() const
{
    return _port;
}

void
RecordingServer::hold()
{
    _adapter->hold();
}

void
RecordingServer::activate()
{
    _adapter->activate();
}

// Affects only requests that arrive later; those already delayed or held keep what they were
// given.
void
RecordingServer::setReply(Reply reply)
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(*_servant);
    _servant->_reply = reply;
}

void
RecordingServer::setDelay(std::chrono::milliseconds delay)
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(*_servant);
    _servant->_delay = delay;
}

std::vector<Request>
RecordingServer::requests() const
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(*_servant);
    return _servant->_requests;
}

size_t
RecordingServer::count() const
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(*_servant);
    return _servant->_requests.size();
}

bool
RecordingServer::waitFor(size_t n, std::chrono::milliseconds timeout) const
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(*_servant);
    // Fixed once on the monotonic clock, so wake-ups by requests short of n do not extend the
    // wait.
    IceUtil::Time deadline = IceUtil::Time::now(IceUtil::Time::Monotonic) + IceUtil::Time::milliSeconds(timeout.count());
    while(_servant->_requests.size() < n)
    {
        IceUtil::Time left = deadline - IceUtil::Time::now(IceUtil::Time::Monotonic);
        if(left <= IceUtil::Time() || !_servant->timedWait(left))
        {
            // Counted again, since a request may have arrived just as the time ran out.
            return _servant->_requests.size() >= n;
        }
    }
    return true;
}

// Also restarts what count() and waitFor() measure, as both use the size of this list.
void
RecordingServer::clear()
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(*_servant);
    _servant->_requests.clear();
}

void
RecordingServer::stop()
{
    // Cleared below, so the destructor may follow an explicit stop(). The servant stays, and its
    // records can still be read.
    if(_communicator)
    {
        _servant->stop();
        _communicator->destroy();
        _communicator = 0;
    }
}
