#ifndef MAPPING_H
#define MAPPING_H

// What Ice's two C++ mappings spell differently, for the library's code
// that is written once for both (Ice's own ICE_* macros do the rest).

#include <IceForward/Forwarding.h>
#include <IceForward/Upstream.h>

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

// The program's source of a Glacier2 session's credentials: the provider
// object of the C++98 mapping, the two functions of the C++11 one.
class Credentials
{
public:
#ifdef ICE_CPP11_MAPPING
    Credentials(CredentialsProvider take, CredentialsRefused refused) :
        _take(std::move(take)),
        _refused(std::move(refused))
    {
    }
#else
    explicit Credentials(const CredentialsProviderPtr& provider) : _provider(provider) {}
#endif

    // False without a provider.
    bool take(std::string& user, std::string& password) const;
    // False unless the program asks for another try.
    bool refused(const std::string& reason) const;

private:
#ifdef ICE_CPP11_MAPPING
    CredentialsProvider _take;
    CredentialsRefused _refused;
#else
    CredentialsProviderPtr _provider;
#endif
};

// Whom the router tells of the forwarded oneways that fail: the handler
// object of the C++98 mapping, the function of the C++11 one.
class OnewayFailures
{
public:
#ifdef ICE_CPP11_MAPPING
    explicit OnewayFailures(OnewayFailureHandler handler = nullptr) : _handler(std::move(handler)) {}
#else
    explicit OnewayFailures(const OnewayFailureHandlerPtr& handler = OnewayFailureHandlerPtr()) : _handler(handler) {}
#endif

    // Nothing without a handler. A handler that throws must not stop the
    // worker: its failure goes nowhere.
    void report(const Ice::ObjectPrxPtr& target, const std::string& operation, const Ice::Exception& failure) const;

private:
#ifdef ICE_CPP11_MAPPING
    OnewayFailureHandler _handler;
#else
    OnewayFailureHandlerPtr _handler;
#endif
};
typedef std::shared_ptr<const OnewayFailures> OnewayFailuresPtr;

// The credentials parameters of InProcessRouter's constructors, and the
// Credentials made of them.
#ifdef ICE_CPP11_MAPPING
#    define ICEFORWARD_CREDENTIALS_PARAMETERS CredentialsProvider credentials, CredentialsRefused refused
#    define ICEFORWARD_CREDENTIALS Credentials(std::move(credentials), std::move(refused))
#else
#    define ICEFORWARD_CREDENTIALS_PARAMETERS const CredentialsProviderPtr& credentials
#    define ICEFORWARD_CREDENTIALS Credentials(credentials)
#endif

}

#endif
