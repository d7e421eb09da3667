/*
 * Implements the close notification and the answering of requests once for each of Ice's two C++
 * mappings, of which one is compiled. In both, response() lets an exception from the underlying
 * callback reach its caller, while failure() swallows it.
 */
#include <Mapping.h>

namespace IceForward
{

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
        try
        {
            // Throwing through the virtual ice_throw keeps the concrete exception type, so
            // current_exception() captures that instead of a sliced base. The outer try is for
            // what _error itself throws.
            ex.ice_throw();
        }
        catch(...)
        {
            _error(std::current_exception());
        }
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
