#include <EnteredCredentials.h>

EnteredCredentials::EnteredCredentials(const RefusalHandler& onRefusal) :
    _onRefusal(onRefusal),
    _entered(false),
    _asked(false),
    _withdrawn(false)
{
}

EnteredCredentials::~EnteredCredentials()
{
    IceForward::wipe(_password);
}

void
EnteredCredentials::set(const std::string& user, std::string& password)
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
    _user = user;
    IceForward::wipe(_password);
    _password.swap(password);
    IceForward::wipe(password);
    _entered = true;
    _monitor.notifyAll();
}

std::optional<std::string>
EnteredCredentials::takeRefusal()
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
    std::optional<std::string> refusal;
    refusal.swap(_refusal);
    return refusal;
}

void
EnteredCredentials::withdraw()
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
    _withdrawn = true;
    IceForward::wipe(_password);
    _entered = false;
    _monitor.notifyAll();
}

bool
EnteredCredentials::take(std::string& user, std::string& password)
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
    while(_asked && !_entered && !_withdrawn)
    {
        _monitor.wait();
    }
    _asked = false;
    if(!_entered || _withdrawn)
    {
        return false;
    }
    user = _user;
    password.swap(_password);
    IceForward::wipe(_password);
    _entered = false;
    return true;
}

bool
EnteredCredentials::refused(const std::string& reason)
{
    IceUtil::Monitor<IceUtil::Mutex>::Lock lock(_monitor);
    if(_withdrawn)
    {
        return false;
    }
    _asked = true;
    _refusal = reason;
    // Under the lock: withdraw() waits for it, so the handler's target can
    // go once withdraw() has returned.
    _onRefusal();
    return true;
}
