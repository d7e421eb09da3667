#include <Client.h>
#include <EnteredCredentials.h>
#include <FailureWords.h>
#include <HelloDlg.h>
#include <LoginDlg.h>

#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <sstream>

namespace
{

bool boxesAlsoOnStderr = false;

// Platforms whose windows nobody sees.
bool
invisiblePlatform()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// title: marked with QT_TRANSLATE_NOOP in the context "Client".
void
warn(const char* title, const QString& text)
{
    const QString translated = QCoreApplication::translate("Client", title);
    if(boxesAlsoOnStderr && invisiblePlatform())
    {
        // A box nobody can see would wait forever: its text goes to stderr,
        // and the program goes on as after its Ok.
        fprintf(stderr, "hello_client: %s: %s\n", translated.toLocal8Bit().constData(),
                text.toLocal8Bit().constData());
        return;
    }
    QMessageBox::warning(nullptr, translated, text);
}

void
warn(const char* title, const std::string& text)
{
    warn(title, QString::fromLocal8Bit(text.c_str()));
}

std::string
printed(const IceUtil::Exception& ex)
{
    std::ostringstream os;
    os << ex;
    return os.str();
}

void
warn(const IceUtil::Exception& ex)
{
    warn(QT_TRANSLATE_NOOP("Client", "Error"), printed(ex));
}

const char* const configFile = "config";

// A first start has no config yet: besides Ice's words, say where it was
// looked for and what to put there. Each path has a line of its own, so
// that the box does not break it where it wraps the sentences.
void
warnMissingConfig(const Ice::FileException& ex)
{
    QString text = QString::fromLocal8Bit(printed(ex).c_str()) + "\n\n" +
                   QCoreApplication::translate("Client", "The client reads its configuration from the file \"%1\" in "
                                                         "its working directory:\n%2")
                       .arg(QString::fromLatin1(configFile), QDir::currentPath());
    const QString example =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral(HELLO_BIN_TO_DOCDIR "/config"));
    text += "\n\n";
    if(QFileInfo::exists(example))
    {
        text += QCoreApplication::translate("Client", "Copy the example\n%1\nthere and set Hello.Proxy in it to the "
                                                      "proxy of your server.")
                    .arg(QDir::cleanPath(example));
    }
    else
    {
        text += QCoreApplication::translate("Client", "Copy the example config of the client's documentation there "
                                                      "and set Hello.Proxy in it to the proxy of your server.");
    }
    warn(QT_TRANSLATE_NOOP("Client", "Error"), text);
}

// Asks for the credentials of the upstream router's session, if it needs
// them, with the reason the last ones were refused if they were; false if
// the user cancelled.
bool
logIn(const IceForward::InProcessRouter& router, const EnteredCredentialsPtr& credentials, QString& user,
      const std::string& refusal = std::string())
{
    if(router.upstreamLogin() != IceForward::UpstreamLogin::Password)
    {
        return true;
    }
    const Ice::RouterPrx upstream = router.upstream();
    const QString proxy = QString::fromStdString(router.communicator()->proxyToString(upstream));
    const QString address = addressOf(upstream);
    LoginDlg login(QString::fromStdString(upstream->ice_getIdentity().category), address.isEmpty() ? proxy : address,
                   proxy, user);
    if(!refusal.empty())
    {
        login.setRefusal(QString::fromStdString(refusal));
    }
    if(login.exec() != QDialog::Accepted)
    {
        return false;
    }
    user = login.user();
    std::string password = login.takePassword();
    credentials->set(user.toStdString(), password);
    return true;
}

}

void
printInvisibleBoxes()
{
    boxesAlsoOnStderr = true;
}

int
runClient(int& argc, char* argv[], const Ice::Instrumentation::CommunicatorObserverPtr& observer)
{
    int status = 0;
    std::unique_ptr<IceForward::InProcessRouter> router;

    // Reply callbacks hold a plain pointer to the dialog and can still run
    // until the communicator's destroy has returned, so the dialog outlives it.
    std::unique_ptr<HelloDlg> dialog;

    // The login of a Glacier2 session: what was typed, the user name to ask
    // with again, and the look for refusals that asks again.
    EnteredCredentialsPtr credentials;
    QString user;
    bool loginCancelled = false;
    QTimer refusals;

    try
    {
        Ice::InitializationData initData;
        initData.properties = Ice::createProperties();
        initData.observer = observer;
        initData.properties->load(configFile);
        // The program's own properties on the command line win over the
        // file, as Ice's own do.
        Ice::StringSeq args = Ice::argsToStringSeq(argc, argv);
        args = initData.properties->parseCommandLineOptions("Hello", args);
        Ice::stringSeqToArgs(args, argc, argv);
        credentials = new EnteredCredentials;
        // The router makes the communicator: it serves only connections
        // that this communicator opened, and it must hear of each.
        router.reset(new IceForward::InProcessRouter(argc, argv, initData, credentials));
        const Ice::CommunicatorPtr& communicator = router->communicator();
        user = QString::fromStdString(communicator->getProperties()->getProperty("Hello.User"));

        // Glacier2 refused what was typed: the login dialog comes back, on
        // the GUI thread, while the request that needed the session waits.
        QObject::connect(&refusals, &QTimer::timeout, [&] {
            if(std::optional<std::string> refusal = credentials->takeRefusal())
            {
                if(!logIn(*router, credentials, user, *refusal))
                {
                    credentials->withdraw();
                    loginCancelled = true;
                    QCoreApplication::exit(1);
                }
            }
        });
        if(router->upstreamLogin() == IceForward::UpstreamLogin::Password)
        {
            refusals.start(100);
        }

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
            else if(!logIn(*router, credentials, user))
            {
                // Cancelled: the user knows, no box needed.
                status = 1;
            }
            else
            {
                dialog.reset(new HelloDlg(hello));
                dialog->setUpstreamRouter(router->upstream());
                // The router's worker reports to the dialog until the
                // teardown has joined it, and the dialog outlives that.
                router->setOnewayFailureHandler(dialog->onewayFailureHandler());
                dialog->show();
                status = QApplication::exec();
                if(loginCancelled)
                {
                    status = 1;
                }
            }
        }
    }
    catch(const Ice::FileException& ex)
    {
        if(ex.path == configFile)
        {
            warnMissingConfig(ex);
        }
        else
        {
            warn(ex);
        }
        status = 1;
    }
    catch(const IceUtil::Exception& ex)
    {
        warn(ex);
        status = 1;
    }

    // After the router's teardown no reply callback is left to reach the
    // dialog. A router that never came to be destroyed its communicator.
    try
    {
        refusals.stop();
        if(credentials)
        {
            // The worker may wait for the user to type again.
            credentials->withdraw();
        }
        if(router)
        {
            router->teardown();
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
    return status;
}
