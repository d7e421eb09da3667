#include <Mapping.h>

namespace IceForward
{

namespace
{

#ifdef ICE_CPP11_MAPPING
std::exception_ptr
pointerTo(const Ice::Exception& ex)
{
    try
    {
        ex.ice_throw();
    }
    catch(...)
    {
        return std::current_exception();
    }
    return std::exception_ptr();
}
#endif

}

bool
Credentials::take(std::string& user, std::string& password) const
{
#ifdef ICE_CPP11_MAPPING
    return _take && _take(user, password);
#else
    return _provider && _provider->take(user, password);
#endif
}

bool
Credentials::refused(const std::string& reason) const
{
#ifdef ICE_CPP11_MAPPING
    return _refused && _refused(reason);
#else
    return _provider && _provider->refused(reason);
#endif
}

void
OnewayFailures::report(const Ice::ObjectPrxPtr& target, const std::string& operation,
                       const Ice::Exception& failure) const
{
    if(!_handler)
    {
        return;
    }
    try
    {
#ifdef ICE_CPP11_MAPPING
        _handler(target, operation, pointerTo(failure));
#else
        _handler->onewayFailed(target, operation, failure);
#endif
    }
    catch(...)
    {
    }
}

#ifdef ICE_CPP11_MAPPING

void
onClose(const Ice::ConnectionPtr& connection, const std::function<void(const Ice::ConnectionPtr&)>& closed)
{
    connection->setCloseCallback(closed);
}

void
Reply::response(bool ok, const ByteRange& outParams) const
{
    _response(ok, outParams);
}

void
Reply::response(bool ok, const std::vector<Ice::Byte>& outParams) const
{
    // The range borrows the vector's storage and is valid only as long as outParams is; an empty
    // vector gives two equal pointers.
    _response(ok, ByteRange(outParams.data(), outParams.data() + outParams.size()));
}

void
Reply::failure(const Ice::Exception& ex) const
{
    try
    {
        _error(pointerTo(ex));
    }
    catch(...)
    {
    }
}

void
Reply::failure(const std::exception& ex) const
{
    // What the C++98 mapping's AMD callback makes of it.
    failure(Ice::UnknownException(__FILE__, __LINE__, ex.what()));
}

#else

namespace
{

class CloseCallbackI : public Ice::CloseCallback
{
public:
    explicit CloseCallbackI(const std::function<void(const Ice::ConnectionPtr&)>& closed) : _closed(closed) {}

    void closed(const Ice::ConnectionPtr& connection) override { _closed(connection); }

private:
    const std::function<void(const Ice::ConnectionPtr&)> _closed;
};

}

void
onClose(const Ice::ConnectionPtr& connection, const std::function<void(const Ice::ConnectionPtr&)>& closed)
{
    connection->setCloseCallback(new CloseCallbackI(closed));
}

void
Reply::response(bool ok, const ByteRange& outParams) const
{
    _callback->ice_response(ok, outParams);
}

void
Reply::response(bool ok, const std::vector<Ice::Byte>& outParams) const
{
    _callback->ice_response(ok, outParams);
}

void
Reply::failure(const Ice::Exception& ex) const
{
    try
    {
        _callback->ice_exception(ex);
    }
    catch(...)
    {
    }
}

void
Reply::failure(const std::exception& ex) const
{
    try
    {
        _callback->ice_exception(ex);
    }
    catch(...)
    {
    }
}

#endif

}
