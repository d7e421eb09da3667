#include <Client.h>
#include <HelloDlg.h>
#include <Login.h>

#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <cerrno>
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

const char* const proxyKey = "Hello.Proxy";

// Where the config is read from; each path has a line of its own, so that
// the box does not break it where it wraps the sentences.
QString
whereConfigIs()
{
    return QCoreApplication::translate("Client", "The client reads its configuration from the file \"%1\" in "
                                                 "its working directory:\n%2")
        .arg(QString::fromLatin1(configFile), QDir::currentPath());
}

// A first start has no config yet, and nothing else names the server: say
// where the file was looked for and what to put there.
void
warnMissingConfig()
{
    QString text = whereConfigIs() + "\n" + QCoreApplication::translate("Client", "There is no such file.");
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
    text += "\n" + QCoreApplication::translate("Client", "Or name the server on the command line: %1")
                        .arg(QStringLiteral("--Hello.Proxy=PROXY"));
    warn(QT_TRANSLATE_NOOP("Client", "Error"), text);
}

// A config that is there but cannot be read: where, then Ice's words.
void
warnUnreadableConfig(const Ice::FileException& ex)
{
    warn(QT_TRANSLATE_NOOP("Client", "Error"), whereConfigIs() + "\n" +
                                                  QCoreApplication::translate("Client", "It cannot be read.") + "\n\n" +
                                                  QString::fromLocal8Bit(printed(ex).c_str()));
}

// The properties of the config file, the program's own on the command line
// winning over the file's as Ice's own do; argv keeps the rest. A missing
// file is no failure yet: the command line may name the server.
Ice::InitializationData
readConfig(int& argc, char* argv[], const Ice::Instrumentation::CommunicatorObserverPtr& observer, bool& configMissing)
{
    Ice::InitializationData initData;
    initData.properties = Ice::createProperties();
    initData.observer = observer;
    configMissing = false;
    try
    {
        initData.properties->load(configFile);
    }
    catch(const Ice::FileException& ex)
    {
        if(ex.error != ENOENT)
        {
            throw;
        }
        configMissing = true;
    }
    Ice::StringSeq args = Ice::argsToStringSeq(argc, argv);
    args = initData.properties->parseCommandLineOptions("Hello", args);
    Ice::stringSeqToArgs(args, argc, argv);
    return initData;
}

// The configured Hello object; null once a box has said what is wrong.
Demo::HelloPrx
configuredHello(const Ice::CommunicatorPtr& communicator, bool configMissing)
{
    const std::string proxy = communicator->getProperties()->getProperty(proxyKey);
    if(proxy.empty())
    {
        if(configMissing)
        {
            warnMissingConfig();
        }
        else
        {
            warn(QT_TRANSLATE_NOOP("Client", "invalid configuration"),
                 "property `" + std::string(proxyKey) + "' not set");
        }
        return nullptr;
    }
    const QString notAProxy =
        QCoreApplication::translate("Client", "%1 is not a proxy: %2")
            .arg(QString::fromLatin1(proxyKey), QString::fromLocal8Bit(proxy.c_str()));
    Demo::HelloPrx hello;
    try
    {
        hello = Demo::HelloPrx::uncheckedCast(communicator->stringToProxy(proxy));
    }
    catch(const Ice::LocalException& ex)
    {
        // Ice's words name neither the property nor, at times, the value.
        warn(QT_TRANSLATE_NOOP("Client", "invalid proxy"), notAProxy + "\n\n" + QString::fromLocal8Bit(printed(ex).c_str()));
        return nullptr;
    }
    if(!hello)
    {
        warn(QT_TRANSLATE_NOOP("Client", "invalid proxy"), notAProxy);
    }
    return hello;
}

// Shows the window on the Hello object and runs the event loop until it
// closes: the event loop's status. The dialog is the caller's, to outlive
// the router's teardown.
int
runDialog(IceForward::InProcessRouter& router, const Demo::HelloPrx& hello, std::unique_ptr<HelloDlg>& dialog)
{
    dialog.reset(new HelloDlg(hello));
    dialog->setUpstreamRouter(router.upstream());
    // The router's worker reports to the dialog until the teardown has
    // joined it, and the dialog outlives that.
    router.setOnewayFailureHandler(dialog->onewayFailureHandler());
    dialog->show();
    return QApplication::exec();
}

// The program once the router is made: the configured object, the login,
// the window; its exit status.
int
logInAndRunDialog(IceForward::InProcessRouter& router, bool configMissing, Login& login,
                  std::unique_ptr<HelloDlg>& dialog)
{
    login.setRouter(router);
    const Demo::HelloPrx hello = configuredHello(router.communicator(), configMissing);
    if(!hello)
    {
        return 1;
    }
    if(!login.ask())
    {
        // Cancelled: the user knows, no box needed.
        return 1;
    }
    const int status = runDialog(router, hello, dialog);
    return login.cancelled() ? 1 : status;
}

// After the router's teardown no reply callback is left to reach the
// dialog; false if it failed, after a box.
bool
tearDown(IceForward::InProcessRouter* router, Login& login)
{
    try
    {
        // The worker may wait for the user to type again.
        login.close();
        if(router)
        {
            router->teardown();
        }
        return true;
    }
    catch(const IceUtil::Exception& ex)
    {
        // Reported like any failure, after the window is gone.
        warn(ex);
        return false;
    }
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
    int status = 1;
    std::unique_ptr<IceForward::InProcessRouter> router;
    // Reply callbacks hold a plain pointer to the dialog and can still run
    // until the communicator's destroy has returned, so the dialog outlives it.
    std::unique_ptr<HelloDlg> dialog;
    Login login;

    try
    {
        bool configMissing = false;
        Ice::InitializationData initData = readConfig(argc, argv, observer, configMissing);
        // The router makes the communicator: it serves only connections
        // that this communicator opened, and it must hear of each.
        router.reset(new IceForward::InProcessRouter(argc, argv, initData, login.credentials()));
        status = logInAndRunDialog(*router, configMissing, login, dialog);
    }
    catch(const Ice::FileException& ex)
    {
        if(ex.path == configFile)
        {
            warnUnreadableConfig(ex);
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

    // A router that never came to be destroyed its communicator.
    if(!tearDown(router.get(), login))
    {
        status = 1;
    }
    dialog.reset();
    router.reset();
    return status;
}
