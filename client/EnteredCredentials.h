#ifndef ENTERED_CREDENTIALS_H
#define ENTERED_CREDENTIALS_H

#include <IceForward/Upstream.h>

#include <IceUtil/Monitor.h>
#include <IceUtil/Mutex.h>

#include <functional>
#include <string>

// What the user typed into the login dialog, until the router asks for it.
// After a refusal the router's worker waits here until the user has typed
// again or given up.
class EnteredCredentials : public IceForward::CredentialsProvider
{
public:
    // Runs on the worker when Glacier2 refused what was typed, with its
    // reason: it asks the user again, on the GUI thread, and answers with
    // set() or withdraw().
    explicit EnteredCredentials(std::function<void(const std::string& refusal)> askAgain);
    ~EnteredCredentials() override;

    // Takes the password over: the caller's copy is wiped.
    void set(const std::string& user, std::string& password);
    // There will be none: a waiting take() returns false, and so do later ones.
    void withdraw();

    bool take(std::string& user, std::string& password) override;
    bool refused(const std::string& reason) override;

private:
    const std::function<void(const std::string&)> _askAgain;

    IceUtil::Monitor<IceUtil::Mutex> _monitor;
    bool _entered;
    bool _asked;     // again, after a refusal
    bool _withdrawn;
    std::string _user;
    std::string _password;
};
typedef IceUtil::Handle<EnteredCredentials> EnteredCredentialsPtr;

#endif
