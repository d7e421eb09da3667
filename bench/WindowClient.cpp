#include <ClientConfig.h>
#include <HelloDlg.h>
#include <Process.h>
#include <WindowClient.h>

#include <IceForward/InProcessRouter.h>

#include <future>
#include <thread>

// Both tables are indexed by WindowKind and must keep its order.
const char* const windowKindNames[] = {"router", "direct", "async"};
const char* const windowKindLabels[] = {"router", "no router, sync oneway", "no router, all async"};

WindowClient::WindowClient(WindowKind kind, int serverPort)
{
    Ice::InitializationData init;
    init.properties = clientProperties(serverPort);
    if(kind == ViaRouter)
    {
        _router.reset(new IceForward::InProcessRouter(init));
        communicator = _router->communicator();
    }
    else
    {
        communicator = Ice::initialize(init);
    }
    hello = Demo::HelloPrx::uncheckedCast(communicator->stringToProxy(init.properties->getProperty("Hello.Proxy")));
    dialog.reset(new HelloDlg(hello, kind == DirectAsync ? HelloDlg::OnewaySend::Asynchronous
                                                         : HelloDlg::OnewaySend::Forwarded));
}

WindowClient::~WindowClient()
{
    // Calls still out answer into the dialog: it goes after them.
    if(!_exited)
    {
        exit();
    }
    dialog.reset();
}

double
WindowClient::exit(std::chrono::milliseconds cap)
{
    _exited = true;
    const long long start = nowNs();
    if(_router)
    {
        _router->teardown(); // bounded by the router itself
        return static_cast<double>(nowNs() - start) / 1e6;
    }
    // Shared with the thread, which may set the promise long after this function gave up and
    // returned.
    std::shared_ptr<std::promise<void>> done = std::make_shared<std::promise<void>>();
    std::future<void> destroyed = done->get_future();
    Ice::CommunicatorPtr c = communicator;
    std::thread([c, done] {
        c->destroy();
        done->set_value();
    }).detach();
    if(destroyed.wait_for(cap) != std::future_status::ready)
    {
        dialog->hide();
        // Given up for good rather than deleted; the destructor's reset then finds nothing to
        // free.
        dialog.release(); // the calls still out answer into it
        return -1;
    }
    return static_cast<double>(nowNs() - start) / 1e6;
}
