#ifndef MAPPING_H
#define MAPPING_H

// What Ice's two C++ mappings spell differently, for the library's code
// that is written once for both (Ice's own ICE_* macros do the rest).

#include <Ice/Ice.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace IceForward
{

#ifdef ICE_CPP11_MAPPING
typedef Ice::optional<bool> OptionalBool;
#else
typedef IceUtil::Optional<bool> OptionalBool;
#endif

inline std::unique_ptr<Ice::Exception>
cloneOf(const Ice::Exception& ex)
{
#ifdef ICE_CPP11_MAPPING
    return ex.ice_clone();
#else
    return std::unique_ptr<Ice::Exception>(ex.ice_clone());
#endif
}

// Has closed called once the connection closes, at once if it has already.
void onClose(const Ice::ConnectionPtr&, const std::function<void(const Ice::ConnectionPtr&)>& closed);

typedef std::pair<const Ice::Byte*, const Ice::Byte*> ByteRange;

// How a request dispatched to the forwarder is answered: the AMD callback
// of the C++98 mapping, the two functions of the C++11 one. Answering twice,
// or on a connection that is gone, has nobody left to tell, so failure()
// never throws.
class Reply
{
public:
#ifdef ICE_CPP11_MAPPING
    Reply(std::function<void(bool, const ByteRange&)> response, std::function<void(std::exception_ptr)> error) :
        _response(std::move(response)),
        _error(std::move(error))
    {
    }
#else
    explicit Reply(const Ice::AMD_Object_ice_invokePtr& callback) : _callback(callback) {}
#endif

    void response(bool ok, const ByteRange& outParams) const;
    void response(bool ok, const std::vector<Ice::Byte>& outParams) const;
    void failure(const Ice::Exception&) const;
    void failure(const std::exception&) const;

private:
#ifdef ICE_CPP11_MAPPING
    std::function<void(bool, const ByteRange&)> _response;
    std::function<void(std::exception_ptr)> _error;
#else
    Ice::AMD_Object_ice_invokePtr _callback;
#endif
};

}

#endif
