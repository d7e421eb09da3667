#ifndef MAPPING_H
#define MAPPING_H

// What Ice's two C++ mappings spell differently, declared once for the
// library's code that is written once for both; mapping/Cpp98.cpp and
// mapping/Cpp11.cpp define it, the build compiles the one of its mapping.
// Ice's own ICE_* macros remain only where a line must spell a mapping's
// enumerator or signature, which a name here would merely rename.

#include <IceForward/Forwarding.h>
#include <IceForward/Upstream.h>

#include <Glacier2/Router.h>
#include <Ice/Ice.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace IceForward
{

#ifdef ICE_CPP11_MAPPING
typedef Ice::optional<bool> OptionalBool;
#else
typedef IceUtil::Optional<bool> OptionalBool;
#endif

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

// The servant's entry for every request, in the mapping's own signature;
// it hands each on to dispatch() in one form.
class DispatchEntry :
#ifdef ICE_CPP11_MAPPING
    public Ice::BlobjectArrayAsync
#else
    public Ice::BlobjectAsync
#endif
{
public:
#ifdef ICE_CPP11_MAPPING
    void ice_invokeAsync(ByteRange, std::function<void(bool, const ByteRange&)>,
                         std::function<void(std::exception_ptr)>, const Ice::Current&) override;
#else
    void ice_invoke_async(const Ice::AMD_Object_ice_invokePtr&, const std::vector<Ice::Byte>&,
                          const Ice::Current&) override;
#endif

private:
    virtual void dispatch(const Reply&, std::vector<Ice::Byte> inParams, const Ice::Current&) = 0;
};

// A servant locator that finds servant for every request.
Ice::ServantLocatorPtr locatorOf(const Ice::ObjectPtr& servant);

// The mapping's pointer to an object of the library's that Ice holds (a
// servant, an observer), and the one way it is made: a std::shared_ptr in
// the C++11 mapping, an IceUtil::Handle, which the object counts, in the
// C++98 one.
#ifdef ICE_CPP11_MAPPING
template<class T> using IcePtr = std::shared_ptr<T>;

template<class T, class... Args>
IcePtr<T>
makeIceObject(Args&&... args)
{
    return std::make_shared<T>(std::forward<Args>(args)...);
}
#else
template<class T> using IcePtr = IceUtil::Handle<T>;

template<class T, class... Args>
IcePtr<T>
makeIceObject(Args&&... args)
{
    return new T(std::forward<Args>(args)...);
}
#endif

// Lets such an object hand Ice a pointer to itself, self(): it must have
// been made by makeIceObject.
#ifdef ICE_CPP11_MAPPING
template<class T> class SelfReference : public std::enable_shared_from_this<T>
{
protected:
    IcePtr<T> self() { return this->shared_from_this(); }
};
#else
template<class T> class SelfReference
{
protected:
    IcePtr<T> self() { return static_cast<T*>(this); }
};
#endif

// What a forwarded call hears back, on a thread of Ice's (or, for sent, on
// the sending thread if it was written at once): its reply (a twoway's
// only), its failure (an Ice one, or another, which the C++11 mapping can
// deliver), and that it was written.
struct InvocationHandlers
{
    std::function<void(bool ok, const ByteRange& outParams)> response;
    std::function<void(const Ice::Exception&)> failed;
    std::function<void(const std::exception&)> failedOtherwise;
    std::function<void(bool sentSynchronously)> sent;
};

// Hands the request current describes to Ice for target, twoway or oneway
// as target is, without waiting for a connect or a write; throws what fails at once.
void invokeAsync(const Ice::ObjectPrxPtr& target, const Ice::Current& current,
                 const std::vector<Ice::Byte>& inParams, const InvocationHandlers&);

// Looks up the connection a proxy's requests take (connecting or locating
// first if need be) without waiting for it: found gets it (null for a
// collocated target), failed what kept it. Either runs on a thread of
// Ice's, or on this one if the lookup ends at once. Throws what fails at once.
void lookUpConnection(const Ice::ObjectPrxPtr&, const std::function<void(const Ice::ConnectionPtr&)>& found,
                      const std::function<void(const Ice::Exception&)>& failed);

// The lookup of a proxy's connection, started and not waited for.
class ConnectionLookup
{
public:
    // Throws what fails at once.
    explicit ConnectionLookup(const Ice::ObjectPrxPtr&);

    // The connection, if the lookup has found it by now; throws its failure.
    Ice::ConnectionPtr found();

private:
#ifdef ICE_CPP11_MAPPING
    std::future<Ice::ConnectionPtr> _answer;
#else
    Ice::ObjectPrx _proxy;
    Ice::AsyncResultPtr _answer;
#endif
};

// Has the communicator's threads call started() as they start and
// stopped() as they stop, passing the news on to the hook data already has.
void hookThreads(Ice::InitializationData& data, const std::function<void()>& started,
                 const std::function<void()>& stopped);

// Destroys the session of router, waiting no longer than bound for its
// answer (without bound if it is negative). Throws what fails.
void destroySession(const Glacier2::RouterPrxPtr& router, std::chrono::steady_clock::duration bound);

// The base of a failure of the library's own: Ice's helper in the C++11
// mapping, the overrides it spares in the C++98 one. E names its type in
// a static ice_staticId().
#ifdef ICE_CPP11_MAPPING
template<class E> using OwnLocalException = Ice::LocalExceptionHelper<E, Ice::LocalException>;
#else
template<class E> class OwnLocalException : public Ice::LocalException
{
public:
    OwnLocalException(const char* file, int line) : Ice::LocalException(file, line) {}
    ~OwnLocalException() throw() override {}

    std::string ice_id() const override { return E::ice_staticId(); }
    Ice::LocalException* ice_clone() const override { return new E(static_cast<const E&>(*this)); }
    void ice_throw() const override { throw static_cast<const E&>(*this); }
};
#endif

// A copy of the failure: the C++98 mapping's clone is a bare pointer, the
// C++11 one's a std::unique_ptr, and this takes either.
inline std::unique_ptr<Ice::Exception>
cloneOf(const Ice::Exception& ex)
{
    return std::unique_ptr<Ice::Exception>(ex.ice_clone());
}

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
    void report(const Ice::ObjectPrxPtr& target, const std::string& operation, const Ice::Exception& failure) const
    {
        if(!_handler)
        {
            return;
        }
        try
        {
            tell(target, operation, failure);
        }
        catch(...)
        {
        }
    }

private:
    void tell(const Ice::ObjectPrxPtr& target, const std::string& operation, const Ice::Exception& failure) const;

#ifdef ICE_CPP11_MAPPING
    OnewayFailureHandler _handler;
#else
    OnewayFailureHandlerPtr _handler;
#endif
};
typedef std::shared_ptr<const OnewayFailures> OnewayFailuresPtr;

}

#endif
