#include <AsyncHelloDlg.h>
#include <ClientConfig.h>
#include <HelloDlg.h>
#include <Process.h>
#include <WindowClient.h>

#include <IceForward/InProcessRouter.h>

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
    if(kind == DirectAsync)
    {
        dialog.reset(new AsyncHelloDlg(hello));
    }
    else
    {
        dialog.reset(new HelloDlg(hello));
    }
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
WindowClient::exit()
{
    _exited = true;
    const long long start = nowNs();
    if(_router)
    {
        _router->teardown();
    }
    else
    {
        communicator->destroy();
    }
    return static_cast<double>(nowNs() - start) / 1e6;
}
