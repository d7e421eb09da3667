#ifndef LOGIN_H
#define LOGIN_H

#include <EnteredCredentials.h>

#include <QObject>
#include <QString>

#include <atomic>
#include <string>

namespace IceForward
{
class InProcessRouter;
}

// The login of the upstream router's session, on the GUI thread: asked
// before the window opens, and again each time Glacier2 refuses what was
// typed, while the request that needed the session waits.
class Login : public QObject
{
    Q_OBJECT

public:
    Login();
    ~Login() override;

    // What the router is given to log in with.
    const EnteredCredentialsPtr& credentials() const { return _credentials; }

    // Once the router is made: the user name to offer first (Hello.User).
    void setRouter(const IceForward::InProcessRouter&);

    // Asks for the credentials if the session needs them, with the reason
    // the last ones were refused if they were; false if the user cancelled.
    bool ask(const std::string& refusal = std::string());

    // The user cancelled a login asked again: the program ends.
    bool cancelled() const { return _cancelled; }

    // Nothing more is asked; the worker waiting for the user gives up. Any
    // thread may call it.
    void close();

private slots:
    // Queued by the worker's report of a refusal.
    void askAgain();

private:

    const EnteredCredentialsPtr _credentials;
    const IceForward::InProcessRouter* _router = nullptr;
    QString _user;
    bool _cancelled = false;
    std::atomic<bool> _closed{false};
};

#endif
