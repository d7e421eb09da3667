#include <EnteredCredentials.h>

EnteredCredentials::EnteredCredentials() :
    _entered(false)
{
}

EnteredCredentials::~EnteredCredentials()
{
    IceForward::wipe(_password);
}

void
EnteredCredentials::set(const std::string& user, std::string& password)
{
    IceUtil::Mutex::Lock lock(_mutex);
    _user = user;
    IceForward::wipe(_password);
    _password.swap(password);
    IceForward::wipe(password);
    _entered = true;
}

bool
EnteredCredentials::take(std::string& user, std::string& password)
{
    IceUtil::Mutex::Lock lock(_mutex);
    if(!_entered)
    {
        return false;
    }
    user = _user;
    password.swap(_password);
    IceForward::wipe(_password);
    _entered = false;
    return true;
}
