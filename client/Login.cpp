#include <FailureWords.h>
#include <Login.h>
#include <LoginDlg.h>

#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <QCoreApplication>

Login::Login() :
    _credentials(new EnteredCredentials([this] {
        // On the router's worker. A call still queued when this goes is
        // dropped with it, and none is queued once close() has returned.
        QMetaObject::invokeMethod(this, "askAgain", Qt::QueuedConnection);
    }))
{
}

Login::~Login()
{
    close();
}

void
Login::setRouter(const IceForward::InProcessRouter& router)
{
    _router = &router;
    _user = QString::fromStdString(router.communicator()->getProperties()->getProperty("Hello.User"));
}

bool
Login::ask(const std::string& refusal)
{
    if(_router->upstreamLogin() != IceForward::UpstreamLogin::Password)
    {
        return true;
    }
    const Ice::RouterPrx upstream = _router->upstream();
    const QString proxy = QString::fromStdString(_router->communicator()->proxyToString(upstream));
    const QString address = addressOf(upstream);
    LoginDlg login(QString::fromStdString(upstream->ice_getIdentity().category), address.isEmpty() ? proxy : address,
                   proxy, _user);
    if(!refusal.empty())
    {
        login.setRefusal(QString::fromStdString(refusal));
    }
    if(login.exec() != QDialog::Accepted)
    {
        return false;
    }
    _user = login.user();
    std::string password = login.takePassword();
    _credentials->set(_user.toStdString(), password);
    return true;
}

void
Login::close()
{
    _closed = true;
    _credentials->withdraw();
}

void
Login::askAgain()
{
    // A box of the teardown runs an event loop too.
    if(_closed)
    {
        return;
    }
    const std::optional<std::string> refusal = _credentials->takeRefusal();
    if(refusal && !ask(*refusal))
    {
        _credentials->withdraw();
        _cancelled = true;
        QCoreApplication::exit(1);
    }
}
