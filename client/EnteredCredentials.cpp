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
    std::unique_lock<std::mutex> lock(_mutex);
    _user = user;
    IceForward::wipe(_password);
    _password.swap(password);
    IceForward::wipe(password);
    _entered = true;
    _changed.notify_all();
}

std::optional<std::string>
EnteredCredentials::takeRefusal()
{
    std::unique_lock<std::mutex> lock(_mutex);
    std::optional<std::string> refusal;
    refusal.swap(_refusal);
    return refusal;
}

void
EnteredCredentials::withdraw()
{
    std::unique_lock<std::mutex> lock(_mutex);
    _withdrawn = true;
    IceForward::wipe(_password);
    _entered = false;
    _changed.notify_all();
}

bool
EnteredCredentials::take(std::string& user, std::string& password)
{
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [this] { return !_asked || _entered || _withdrawn; });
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
    std::unique_lock<std::mutex> lock(_mutex);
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
