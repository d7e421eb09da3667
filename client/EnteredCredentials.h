#ifndef ENTERED_CREDENTIALS_H
#define ENTERED_CREDENTIALS_H

#include <IceForward/Upstream.h>

#include <IceUtil/Monitor.h>
#include <IceUtil/Mutex.h>

#include <functional>
#include <string>

// What the user typed into the login dialog, until the router asks for it.
// After a refusal the router's worker waits here until the GUI thread has
// asked the user again and answered with set() or withdraw().
class EnteredCredentials : public IceForward::CredentialsProvider
{
public:
    // Told Glacier2's reason on the router's worker, each time it refused
    // what was typed and the worker now waits for the user to type again:
    // it hands the reason to the GUI thread and returns. Never called once
    // withdraw() has returned.
    typedef std::function<void(const std::string& reason)> RefusalHandler;

    explicit EnteredCredentials(const RefusalHandler&);
    ~EnteredCredentials() override;

    // Takes the password over: the caller's copy is wiped.
    void set(const std::string& user, std::string& password);
    // There will be none: a waiting take() returns false, and so do later ones.
    void withdraw();

    bool take(std::string& user, std::string& password) override;
    bool refused(const std::string& reason) override;

private:
    const RefusalHandler _onRefusal;
    IceUtil::Monitor<IceUtil::Mutex> _monitor;
    bool _entered;
    bool _asked; // again, after a refusal
    bool _withdrawn;
    std::string _user;
    std::string _password;
};
typedef IceUtil::Handle<EnteredCredentials> EnteredCredentialsPtr;

#endif
