/*
 * Builds a client whose twoway and oneway proxies go directly, through the in-process router or
 * through glacier2router, so callers can measure each kind alike. The destructor undoes the setup
 * in reverse: session first, then router or communicator.
 */
#include <ClientConfig.h>
#include <Clients.h>

#include <IceForward/Forwarding.h>

#include <Ice/Ice.h>

// Indexed by Kind, so the order must follow the enum.
const char* const kindNames[] = {"direct", "router", "glacier2 buffered", "glacier2 unbuffered"};

Client::Client(Kind kind, int serverPort, int glacierPort)
{
    Ice::InitializationData init;
    init.properties = clientProperties(serverPort);
    if(kind == Glacier2Buffered || kind == Glacier2Unbuffered)
    {
        init.properties->setProperty("Ice.Default.Router",
                                     "Glacier2/router:tcp -h 127.0.0.1 -p " + std::to_string(glacierPort));
    }
    if(kind == Router)
    {
        _router.reset(new IceForward::InProcessRouter(init));
        _communicator = _router->communicator();
    }
    else
    {
        _communicator = Ice::initialize(init);
    }
    if(kind != Direct && kind != Router)
    {
        _glacier = Glacier2::RouterPrx::checkedCast(_communicator->getDefaultRouter());
        // glacier2router forwards requests only within a session, so this precedes the first call.
        _glacier->createSession("bench", "bench");
    }
    twoway = Demo::HelloPrx::uncheckedCast(
        _communicator->stringToProxy(init.properties->getProperty("Hello.Proxy")));
    if(kind == Router)
    {
        // Oneways through the router say so, or it forwards them as twoways.
        oneway = IceForward::onewayForwarded(twoway);
    }
    else
    {
        oneway = Demo::HelloPrx::uncheckedCast(twoway->ice_oneway());
    }
}

Client::~Client()
{
    try
    {
        // Needs a working communicator, so it comes before the teardown; a failure is swallowed
        // because a destructor must not throw.
        if(_glacier)
        {
            _glacier->destroySession();
        }
    }
    catch(const Ice::Exception&)
    {
    }
    if(_router)
    {
        // The communicator came from the router, so it isn't destroyed here directly.
        _router->teardown();
    }
    else
    {
        _communicator->destroy();
    }
}
