#include <Client.h>
#include <HelloDlg.h>
#include <RouterI.h>

#include <Ice/Ice.h>

#include <QApplication>
#include <QMessageBox>

#include <functional>
#include <memory>
#include <sstream>

namespace
{

void
warn(const char* title, const std::string& text)
{
    QMessageBox::warning(nullptr, QString::fromLatin1(title), QString::fromLocal8Bit(text.c_str()));
}

void
warn(const IceUtil::Exception& ex)
{
    std::ostringstream os;
    os << ex;
    warn("Error", os.str());
}

// How long the exit waits for the server to take part in closing a
// connection before it drops it: the configuration's close time-out, else its
// endpoint time-out. Without either, Ice would wait 60 s, far longer than a
// user waits for a closed window to go.
IceUtil::Time
closeTimeout(const Ice::PropertiesPtr& properties)
{
    const char* const bounds[] = {"Ice.Override.CloseTimeout", "Ice.Override.Timeout", "Ice.Default.Timeout"};
    for(const char* key : bounds)
    {
        if(!properties->getProperty(key).empty())
        {
            return IceUtil::Time::milliSeconds(properties->getPropertyAsInt(key));
        }
    }
    return IceUtil::Time::milliSeconds(1000);
}

}

int
runClient(int& argc, char* argv[])
{
    int status = 0;
    Ice::CommunicatorPtr communicator;
    IceUtil::Handle<RouterI> router;

    // Reply callbacks hold a plain pointer to the dialog and can still run
    // until the communicator's destroy has returned, so the dialog outlives it.
    std::unique_ptr<HelloDlg> dialog;

    try
    {
        Ice::InitializationData initData;
        initData.properties = Ice::createProperties();
        initData.properties->load("config");
        communicator = Ice::initialize(argc, argv, initData);

        router = new RouterI(communicator);

        const std::string key = "Hello.Proxy";
        const std::string proxy = communicator->getProperties()->getProperty(key);
        if(proxy.empty())
        {
            warn("invalid configuration", "property `" + key + "' not set");
            status = 1;
        }
        else
        {
            Demo::HelloPrx hello = Demo::HelloPrx::uncheckedCast(communicator->stringToProxy(proxy));
            if(!hello)
            {
                warn("invalid proxy", proxy + ": invalid proxy");
                status = 1;
            }
            else
            {
                dialog.reset(new HelloDlg(hello));
                dialog->show();
                status = QApplication::exec();
            }
        }
    }
    catch(const IceUtil::Exception& ex)
    {
        warn(ex);
        status = 1;
    }

    // A failed stop is reported like any failure, after the window is gone.
    auto reported = [&status](const std::function<void()>& step) {
        try
        {
            step();
        }
        catch(const IceUtil::Exception& ex)
        {
            warn(ex);
            status = 1;
        }
    };
    // The worker may be blocked in a send, to a server that never accepts
    // the connection or never reads. The communicator's destroy aborts that
    // send and waits for every routed call to be answered, which the stopped
    // worker does for the calls it will not forward; only then is the worker
    // waited for.
    if(router)
    {
        reported([&] { router->shutdown(closeTimeout(communicator->getProperties())); });
    }
    if(communicator)
    {
        reported([&] { communicator->destroy(); });
    }
    if(router)
    {
        reported([&] { router->destroy(); });
    }

    dialog.reset();
    router = nullptr;
    communicator = nullptr;
    return status;
}
