// The ways a hurried developer gets the library wrong, one per run:
//   misuse concurrent             two teardowns at once, the first held by a
//                                 server that never closes its connection
//   misuse take ROUTER            teardown() from CredentialsProvider::take()
//   misuse reply PROXY            teardown() from a reply callback
//   misuse reinstall PROXY        a constructor that fails once the adapter
//                                 exists, then a second installation
//   misuse upstream ROUTER PROXY [provider]
//                                 a default router that is no Glacier2 router
// PROXY: a Hello server's. Prints what happened; exits 0 when the library
// behaved as its header says, 1 when it did not.

#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace
{

// ice_invoke takes its in-parameters as one encapsulation, so the int is written between start and
// end, which supply the size and the encoding version. For sayHello(0) that is 4 + 2 bytes of
// header and 4 bytes of int, 10 in all.
std::vector<Ice::Byte>
helloParams(const Ice::CommunicatorPtr& communicator)
{
    Ice::OutputStream out(communicator);
    out.startEncapsulation();
    out.write(Ice::Int(0));
    out.endEncapsulation();
    std::vector<Ice::Byte> params;
    out.finished(params);
    return params;
}

// Probes by parsing a proxy, which a destroyed communicator refuses with an exception. Parsing
// opens no connection, so nothing needs to listen on that port.
bool
destroyed(const Ice::CommunicatorPtr& communicator)
{
    try
    {
        communicator->stringToProxy("probe:tcp -h 127.0.0.1 -p 9");
        return false;
    }
    catch(const Ice::CommunicatorDestroyedException&)
    {
        return true;
    }
}

// One thing that happens on another thread, waited for with a bound.
class Event
{
public:
    // The flag outlives the notification, so an event set before anyone waits is not lost. A
    // second set() would replace the text.
    void set(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _what = what;
        _set = true;
        _cond.notify_all();
    }

    // Returns false after 60 seconds and then leaves the caller's string as it was. The flag is
    // never cleared, so a wait after the event returns at once; the predicate also absorbs
    // spurious wakeups.
    bool wait(std::string& what)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        if(!_cond.wait_for(lock, std::chrono::seconds(60), [this] { return _set; }))
        {
            return false;
        }
        what = _what;
        return true;
    }

private:
    std::mutex _mutex;
    std::condition_variable _cond;
    bool _set = false;
    std::string _what;
};

// Accepts one connection, validates it as an Ice server would, reads the
// first request and then neither answers nor closes: the close handshake
// waits for it until the close time-out.
class SilentServer
{
public:
    // The address starts zeroed, so bind() gets port 0 and the kernel picks a free one, which
    // getsockname() reads back. Since listen() comes before the constructor returns, a client can
    // connect even if the thread has not reached accept() yet.
    SilentServer()
    {
        _listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if(bind(_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(_listener, 1) != 0 ||
           getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            throw std::runtime_error("no listener");
        }
        _port = ntohs(address.sin_port);
        // Started last, because serve() uses the listener set up above.
        _thread = std::thread([this] { serve(); });
    }

    // The join comes first, since serve() writes _connection on its own thread. The accepted
    // connection stays open until this point, which is what keeps a teardown waiting in
    // concurrent().
    ~SilentServer()
    {
        _thread.join();
        close(_connection);
        close(_listener);
    }

    int port() const { return _port; }
    Event requested;

private:
    void serve()
    {
        _connection = accept(_listener, nullptr, nullptr);
        // An Ice client sends no request over a new TCP connection until the server has validated
        // it, so these bytes must go out before the first read. A short write counts as a failure
        // too.
        const unsigned char validate[] = {'I', 'c', 'e', 'P', 1, 0, 1, 0, 3, 0, 14, 0, 0, 0};
        if(_connection < 0 || write(_connection, validate, sizeof(validate)) != sizeof(validate))
        {
            requested.set("no connection");
            return;
        }
        char header[14];
        size_t got = 0;
        // read() may return less than asked for, say 5 bytes and then 9, so the loop adds them up
        // to 14. Zero (the peer closed) and a negative result (an error) both end it. The header
        // is proof enough that a request came; its body is left unread.
        while(got < sizeof(header))
        {
            const ssize_t n = read(_connection, header + got, sizeof(header) - got);
            if(n <= 0)
            {
                requested.set("closed before a request");
                return;
            }
            got += static_cast<size_t>(n);
        }
        requested.set("request");
    }

    int _listener;
    int _connection = -1;
    int _port;
    std::thread _thread;
};

// Leaves a twoway call pending at the silent server, then releases two threads into teardown()
// together. Each looks at the communicator as soon as its own call returns, so a teardown that
// returned before the destruction was complete would print 0 and make the exit status 1.
int
concurrent()
{
    IceForward::InProcessRouter router;
    const Ice::CommunicatorPtr communicator = router.communicator();
    SilentServer server;
    std::ostringstream target;
    target << "silent:tcp -h 127.0.0.1 -p " << server.port();
    communicator->stringToProxy(target.str())->begin_ice_invoke("sayHello", Ice::Idempotent,
                                                                 helloParams(communicator));
    std::string what;
    // The request must have arrived before any teardown starts; otherwise there might be no
    // pending call to hold the first one up.
    if(!server.requested.wait(what) || what != "request")
    {
        std::cout << "concurrent: the silent server got no request: " << what << std::endl;
        return 1;
    }

    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    bool ok[2] = {false, false};
    // Each thread writes its own element of ok, and they are read after both joins, so they need
    // no lock. A thread that gets here after the notification finds started already true and goes
    // straight on.
    auto tearDown = [&](int i) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            go.wait(lock, [&] { return started; });
        }
        router.teardown();
        ok[i] = destroyed(communicator);
    };
    std::thread first(tearDown, 0);
    std::thread second(tearDown, 1);
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
    }
    go.notify_all();
    first.join();
    second.join();
    std::cout << "concurrent: destroyed when each returned: " << ok[0] << " " << ok[1] << std::endl;
    return ok[0] && ok[1] ? 0 : 1;
}

// Records what teardown() did when called from inside take(). If take() is never called the
// outcome stays "not asked", which fromTake() counts as a failure.
class TearingDownProvider : public IceForward::CredentialsProvider
{
public:
    bool take(std::string&, std::string&) override
    {
        try
        {
            router->teardown();
            outcome = "returned";
        }
        catch(const std::logic_error& ex)
        {
            outcome = std::string("refused: ") + ex.what();
        }
        return false;
    }

    IceForward::InProcessRouter* router = nullptr;
    std::string outcome = "not asked";
};

int
fromTake(const std::string& upstream)
{
    Ice::InitializationData init;
    init.properties = Ice::createProperties();
    init.properties->setProperty("Ice.Default.Router", upstream);
    IceUtil::Handle<TearingDownProvider> provider = new TearingDownProvider;
    IceForward::InProcessRouter router(init, provider);
    // The router's constructor needs the provider, so the pointer back can be set only afterwards,
    // and must be before the first call, which may lead to take().
    provider->router = &router;
    std::vector<Ice::Byte> out;
    try
    {
        // This call is here to make the router ask for credentials. Its own failure is printed but
        // does not decide the exit status; the provider's outcome does.
        router.communicator()->stringToProxy("hello:tcp -h 127.0.0.1 -p 9")->ice_invoke(
            "sayHello", Ice::Idempotent, helloParams(router.communicator()), out);
    }
    catch(const Ice::Exception& ex)
    {
        std::cout << "take: the call failed: " << ex << std::endl;
    }
    router.teardown();
    std::cout << "take: " << provider->outcome << std::endl;
    // rfind() with position 0 can match at the very start only, so this is a prefix test.
    return provider->outcome.rfind("refused: ", 0) == 0 ? 0 : 1;
}

// An answer and a failure of the call both lead to the same teardown attempt, so the run gets its
// outcome either way. The refusal is caught here, so it does not escape into the Ice thread that
// runs the callback.
class TearingDownReply : public IceUtil::Shared
{
public:
    void response(bool, const std::vector<Ice::Byte>&) { tearDown(); }
    void exception(const Ice::Exception&) { tearDown(); }

    IceForward::InProcessRouter* router = nullptr;
    Event done;

private:
    void tearDown()
    {
        try
        {
            router->teardown();
            done.set("returned");
        }
        catch(const std::logic_error& ex)
        {
            done.set(std::string("refused: ") + ex.what());
        }
    }
};

int
fromReply(const std::string& proxy)
{
    IceForward::InProcessRouter router;
    IceUtil::Handle<TearingDownReply> reply = new TearingDownReply;
    reply->router = &router;
    router.communicator()->stringToProxy(proxy)->begin_ice_invoke(
        "sayHello", Ice::Idempotent, helloParams(router.communicator()),
        Ice::newCallback_Object_ice_invoke(reply, &TearingDownReply::response, &TearingDownReply::exception));
    std::string outcome;
    // Waiting before the teardown below lets the callback finish with its raw pointer to the
    // router. A time-out gives "no reply", which lacks the prefix and so exits 1.
    if(!reply->done.wait(outcome))
    {
        outcome = "no reply";
    }
    router.teardown();
    std::cout << "reply: " << outcome << std::endl;
    return outcome.rfind("refused: ", 0) == 0 ? 0 : 1;
}

// New threads that take the default stack size cannot start while this lives.
class NoNewThreads
{
public:
    // The default attributes belong to the whole process, so they are saved for the destructor to
    // put back. A stack of 2^50 bytes is 1 PiB, against 128 TiB in a 47-bit address space, so its
    // mapping fails and the thread with it. Threads given an explicit stack size are not affected.
    NoNewThreads()
    {
        pthread_getattr_default_np(&_saved);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, size_t(1) << 50); // more than the address space
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~NoNewThreads()
    {
        pthread_setattr_default_np(&_saved);
        pthread_attr_destroy(&_saved);
    }

private:
    pthread_attr_t _saved;
};

int
reinstall(const std::string& proxy)
{
    Ice::InitializationData init;
    init.properties = Ice::createProperties();
    // The adapter's own threads get a stack of this size; the worker, which
    // is started after the adapter is made, the default one.
    init.properties->setProperty("forward.ThreadPool.StackSize", "1048576");
    // A second handle to the same properties object, to see below what the failed installation
    // left in it.
    const Ice::PropertiesPtr properties = init.properties;
    try
    {
        // Declared before the router and inside the try block, so unwinding restores the default
        // stack size before the handler runs and well before the second installation.
        NoNewThreads noThreads;
        IceForward::InProcessRouter router(init);
        std::cout << "reinstall: the first installation did not fail" << std::endl;
        return 1;
    }
    catch(const Ice::Exception& ex)
    {
        std::cout << "reinstall: the first installation failed: " << ex << std::endl;
    }
    int status = 0;
    // Looked at between the two installations, while only the failed one has had these properties.
    // An unset property reads as empty; one left over makes the exit status 1 even if the second
    // installation works.
    for(const char* key : {"Ice.Warn.Dispatch", "forward.ThreadPool.Size", "forward.ThreadPool.SizeMax",
                           "forward.MessageSizeMax"})
    {
        if(!properties->getProperty(key).empty())
        {
            std::cout << "reinstall: left set: " << key << std::endl;
            status = 1;
        }
    }
    try
    {
        IceForward::InProcessRouter router(init);
        std::vector<Ice::Byte> out;
        router.communicator()->stringToProxy(proxy)->ice_invoke("sayHello", Ice::Idempotent,
                                                                helloParams(router.communicator()), out);
        router.teardown();
        std::cout << "reinstall: the second installation forwarded a call" << std::endl;
    }
    catch(const Ice::Exception& ex)
    {
        std::cout << "reinstall: the second installation failed: " << ex << std::endl;
        status = 1;
    }
    return status;
}

class CountingProvider : public IceForward::CredentialsProvider
{
public:
    bool take(std::string& user, std::string& password) override
    {
        ++taken;
        user = "user";
        password = "password";
        return true;
    }

    int taken = 0;
};

// Here the call is meant to fail: the status starts at 1 and becomes 0 only in the handler, so a
// call that goes through is the error.
int
upstream(const std::string& upstream, const std::string& proxy, bool withProvider)
{
    Ice::InitializationData init;
    init.properties = Ice::createProperties();
    init.properties->setProperty("Ice.Default.Router", upstream);
    // Turns off Ice's automatic retries, so the first failure is the one reported.
    init.properties->setProperty("Ice.RetryIntervals", "-1");
    // Made even when it is not handed over, so that the count can be printed either way; without a
    // provider it stays 0.
    IceUtil::Handle<CountingProvider> provider = new CountingProvider;
    IceForward::InProcessRouter router(init, withProvider ? IceForward::CredentialsProviderPtr(provider)
                                                          : IceForward::CredentialsProviderPtr());
    int status = 1;
    try
    {
        std::vector<Ice::Byte> out;
        router.communicator()->stringToProxy(proxy)->ice_invoke("sayHello", Ice::Idempotent,
                                                                helloParams(router.communicator()), out);
        std::cout << "upstream: the call went through" << std::endl;
    }
    catch(const Ice::Exception& ex)
    {
        std::cout << "upstream: the call failed: " << ex << std::endl;
        status = 0;
    }
    router.teardown();
    std::cout << "upstream: credentials taken " << provider->taken << " times" << std::endl;
    return status;
}

}

// The argument count is part of each match, so "take" without a router falls through to the usage
// text and status 2. Status 1 is kept for a run that went wrong, including an exception such as
// "no listener" from the silent server.
int
main(int argc, char* argv[])
{
    const std::string what = argc > 1 ? argv[1] : "";
    try
    {
        if(what == "concurrent" && argc == 2)
        {
            return concurrent();
        }
        if(what == "take" && argc == 3)
        {
            return fromTake(argv[2]);
        }
        if(what == "reply" && argc == 3)
        {
            return fromReply(argv[2]);
        }
        if(what == "reinstall" && argc == 3)
        {
            return reinstall(argv[2]);
        }
        if(what == "upstream" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "provider")))
        {
            return upstream(argv[2], argv[3], argc == 5);
        }
    }
    catch(const std::exception& ex)
    {
        std::cout << what << ": " << ex.what() << std::endl;
        return 1;
    }
    std::cerr << "usage: " << argv[0] << " concurrent | take ROUTER | reply PROXY | reinstall PROXY | "
              << "upstream ROUTER PROXY [provider]" << std::endl;
    return 2;
}
