#include <Client.h>
#include <EnteredCredentials.h>
#include <HelloDlg.h>
#include <LoginDlg.h>

#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <QApplication>
#include <QMessageBox>

#include <memory>
#include <sstream>

namespace
{

// title: marked with QT_TRANSLATE_NOOP in the context "Client".
void
warn(const char* title, const std::string& text)
{
    QMessageBox::warning(nullptr, QCoreApplication::translate("Client", title), QString::fromLocal8Bit(text.c_str()));
}

void
warn(const IceUtil::Exception& ex)
{
    std::ostringstream os;
    os << ex;
    warn(QT_TRANSLATE_NOOP("Client", "Error"), os.str());
}

// Asks for the credentials of the upstream router's session, if it needs
// them; false if the user cancelled.
bool
logIn(const IceForward::InProcessRouter& router, const EnteredCredentialsPtr& credentials)
{
    if(router.upstreamLogin() != IceForward::UpstreamLogin::Password)
    {
        return true;
    }
    const Ice::CommunicatorPtr& communicator = router.communicator();
    LoginDlg login(QString::fromStdString(communicator->proxyToString(router.upstream())),
                   QString::fromStdString(communicator->getProperties()->getProperty("Hello.User")));
    if(login.exec() != QDialog::Accepted)
    {
        return false;
    }
    std::string password = login.takePassword();
    credentials->set(login.user().toStdString(), password);
    return true;
}

}

int
runClient(int& argc, char* argv[])
{
    int status = 0;
    Ice::CommunicatorPtr communicator;
    std::unique_ptr<IceForward::InProcessRouter> router;

    // Reply callbacks hold a plain pointer to the dialog and can still run
    // until the communicator's destroy has returned, so the dialog outlives it.
    std::unique_ptr<HelloDlg> dialog;

    try
    {
        Ice::InitializationData initData;
        initData.properties = Ice::createProperties();
        initData.properties->load("config");
        // The program's own properties on the command line win over the
        // file, as Ice's own do.
        Ice::StringSeq args = Ice::argsToStringSeq(argc, argv);
        args = initData.properties->parseCommandLineOptions("Hello", args);
        Ice::stringSeqToArgs(args, argc, argv);
        communicator = Ice::initialize(argc, argv, initData);

        EnteredCredentialsPtr credentials = new EnteredCredentials;
        router.reset(new IceForward::InProcessRouter(communicator, credentials));

        const std::string key = "Hello.Proxy";
        const std::string proxy = communicator->getProperties()->getProperty(key);
        if(proxy.empty())
        {
            warn(QT_TRANSLATE_NOOP("Client", "invalid configuration"), "property `" + key + "' not set");
            status = 1;
        }
        else
        {
            Demo::HelloPrx hello = Demo::HelloPrx::uncheckedCast(communicator->stringToProxy(proxy));
            if(!hello)
            {
                warn(QT_TRANSLATE_NOOP("Client", "invalid proxy"), proxy + ": invalid proxy");
                status = 1;
            }
            else if(!logIn(*router, credentials))
            {
                // Cancelled: the user knows, no box needed.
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

    // After the router's teardown, or the communicator's destroy when the
    // router never came to be, no reply callback is left to reach the dialog.
    try
    {
        if(router)
        {
            router->teardown();
        }
        else if(communicator)
        {
            communicator->destroy();
        }
    }
    catch(const IceUtil::Exception& ex)
    {
        // Reported like any failure, after the window is gone.
        warn(ex);
        status = 1;
    }

    dialog.reset();
    router.reset();
    communicator = nullptr;
    return status;
}
