#ifndef ENTERED_CREDENTIALS_H
#define ENTERED_CREDENTIALS_H

#include <IceForward/Upstream.h>

#include <IceUtil/Mutex.h>

#include <string>

// What the user typed into the login dialog at start-up, until the router
// asks for it.
class EnteredCredentials : public IceForward::CredentialsProvider
{
public:
    EnteredCredentials();
    ~EnteredCredentials() override;

    // Takes the password over: the caller's copy is wiped.
    void set(const std::string& user, std::string& password);

    bool take(std::string& user, std::string& password) override;

private:
    IceUtil::Mutex _mutex;
    bool _entered;
    std::string _user;
    std::string _password;
};
typedef IceUtil::Handle<EnteredCredentials> EnteredCredentialsPtr;

#endif
