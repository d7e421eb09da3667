#ifndef ENTERED_CREDENTIALS_H
#define ENTERED_CREDENTIALS_H

#include <IceForward/Upstream.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// What the user typed into the login dialog, until the router asks for it.
// After a refusal the router's worker waits here until the GUI thread,
// woken to take the refusal (takeRefusal), has asked the user again and
// answered with set() or withdraw(): nothing crosses to the GUI thread but
// this state.
class EnteredCredentials : public IceForward::CredentialsProvider
{
public:
    // Called on the router's worker each time Glacier2 refused what was
    // typed and the worker now waits for the user to type again: it wakes
    // the GUI thread and returns. Never called once withdraw() has returned.
    typedef std::function<void()> RefusalHandler;

    explicit EnteredCredentials(const RefusalHandler&);
    ~EnteredCredentials() override;

    // Takes the password over: the caller's copy is wiped.
    void set(const std::string& user, std::string& password);
    // There will be none: a waiting take() returns false, and so do later ones.
    void withdraw();
    // Glacier2's reason, once, if it refused what was typed and the worker
    // now waits for the user to type again.
    std::optional<std::string> takeRefusal();

    bool take(std::string& user, std::string& password) override;
    bool refused(const std::string& reason) override;

private:
    const RefusalHandler _onRefusal;
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _entered;
    bool _asked; // again, after a refusal
    bool _withdrawn;
    std::optional<std::string> _refusal; // not yet taken by the GUI thread
    std::string _user;
    std::string _password;
};
typedef IceUtil::Handle<EnteredCredentials> EnteredCredentialsPtr;

#endif
