#include <Answers.h>
#include <UpstreamSession.h>
#include <mapping/Mapping.h>

namespace IceForward
{

namespace
{

bool
allSecure(const Ice::EndpointSeq& endpoints)
{
    for(const Ice::EndpointPtr& endpoint : endpoints)
    {
        if(endpoint->getInfo()->type() != Ice::SSLEndpointType)
        {
            return false;
        }
    }
    return !endpoints.empty();
}

}

UpstreamSessionException::UpstreamSessionException(const char* file, int line, const std::string& r) :
    OwnLocalException<UpstreamSessionException>(file, line),
    reason(r)
{
}

const std::string&
UpstreamSessionException::ice_staticId()
{
    static const std::string id = "::IceForward::UpstreamSessionException";
    return id;
}

void
UpstreamSessionException::ice_print(std::ostream& os) const
{
    Ice::LocalException::ice_print(os);
    os << ":\n" << reason;
}

UpstreamLogin
upstreamLogin(const Ice::RouterPrxPtr& upstream, const Ice::PropertiesPtr& properties)
{
    if(!upstream)
    {
        return UpstreamLogin::None;
    }
    const bool haveCertificate =
        !properties->getProperty("IceSSL.CertFile").empty() || !properties->getProperty("IceSSL.FindCert").empty();
    return allSecure(upstream->ice_getEndpoints()) && haveCertificate ? UpstreamLogin::Certificate
                                                                      : UpstreamLogin::Password;
}

UpstreamSession::UpstreamSession(const Ice::RouterPrxPtr& upstream, UpstreamLogin login, const Credentials& provider) :
    _router(Ice::uncheckedCast<Glacier2::RouterPrx>(upstream)),
    _login(login),
    _provider(provider),
    _haveCredentials(false),
    _checked(false),
    _asked(false)
{
}

UpstreamSession::~UpstreamSession()
{
    wipe(_password);
}

void
UpstreamSession::ensure()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if(_failure)
        {
            _failure->ice_throw();
        }
        if(_connection)
        {
            return;
        }
    }
    open();
}

bool
UpstreamSession::asked() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _asked;
}

std::unique_ptr<UpstreamSessionException>
UpstreamSession::failure() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return std::unique_ptr<UpstreamSessionException>(_failure ? new UpstreamSessionException(*_failure) : nullptr);
}

void
UpstreamSession::open()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _asked = true;
    }
    checkRouter();
    try
    {
        if(_login == UpstreamLogin::Certificate)
        {
            _router->createSessionFromSecureConnection();
        }
        else
        {
            createSessionWithCredentials();
        }
    }
    catch(const Glacier2::PermissionDeniedException& ex)
    {
        // The certificate's refusal: there is no other to try.
        fail(SessionReason::refused(ex.reason), &ex);
    }
    catch(const Glacier2::CannotCreateSessionException& ex)
    {
        wipe(_password);
        fail(SessionReason::notCreated(ex.reason), &ex);
    }
    catch(const Ice::RequestFailedException& ex)
    {
        wipe(_password);
        fail(SessionReason::notGlacier2(_router->ice_toString(), ex), &ex);
    }
    // Other failures, such as a router that cannot be reached, are the
    // request's alone; the next one tries again with the same credentials.
    wipe(_password);

    Ice::ConnectionPtr connection;
    try
    {
        // Glacier2 drops a session whose connection stays quiet longer than
        // its ACM time-out, however long the program goes without a call.
        connection = _router->ice_getConnection();
        const Ice::Int acmTimeout = _router->getACMTimeout();
        if(acmTimeout > 0)
        {
            connection->setACM(acmTimeout, Ice::ICE_ENUM(ACMClose, CloseOff),
                               Ice::ICE_ENUM(ACMHeartbeat, HeartbeatAlways));
        }
    }
    catch(const Ice::LocalException& ex)
    {
        // The session went with the connection it was made on.
        fail(SessionReason::lost(&ex), &ex);
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _connection = connection;
    }
    // Called at once if the connection is already gone.
    const UpstreamSessionPtr self = shared_from_this();
    onClose(connection, [self](const Ice::ConnectionPtr& closed) { self->lost(closed); });
}

void
UpstreamSession::createSessionWithCredentials()
{
    for(;;)
    {
        if(!_haveCredentials)
        {
            if(!_provider.take(_user, _password))
            {
                fail(SessionReason::noCredentials());
            }
            _haveCredentials = true;
        }
        try
        {
            _router->createSession(_user, _password);
            return;
        }
        catch(const Glacier2::PermissionDeniedException& ex)
        {
            wipe(_password);
            _haveCredentials = false;
            const std::string refusal = SessionReason::refused(ex.reason);
            // The provider may ask the user again, for another try.
            if(!_provider.refused(refusal))
            {
                fail(refusal, &ex);
            }
        }
    }
}

void
UpstreamSession::checkRouter()
{
    if(_checked)
    {
        return;
    }
    bool isGlacier2 = false;
    try
    {
        isGlacier2 = _router->ice_isA(Glacier2::Router::ice_staticId());
    }
    catch(const Ice::RequestFailedException& ex)
    {
        fail(SessionReason::noSuchObject(_router->ice_toString()), &ex);
    }
    catch(const Ice::LocalException& ex)
    {
        // The request's alone: the next one tries again.
        UpstreamSessionException unreachable(nullptr, 0, SessionReason::unreachable(_router->ice_toString(), ex));
        unreachable.cause = cloneOf(ex);
        throw unreachable;
    }
    if(!isGlacier2)
    {
        fail(SessionReason::somethingElse(_router->ice_toString()));
    }
    _checked = true;
}

void
UpstreamSession::fail(const std::string& reason, const Ice::Exception* cause)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if(!_failure)
    {
        _failure.reset(new UpstreamSessionException(nullptr, 0, reason));
        if(cause)
        {
            _failure->cause = cloneOf(*cause);
        }
    }
    _failure->ice_throw();
}

void
UpstreamSession::lost(const Ice::ConnectionPtr& connection)
{
    std::shared_ptr<Ice::Exception> cause;
    try
    {
        connection->throwException();
    }
    catch(const Ice::Exception& ex)
    {
        cause = cloneOf(ex);
    }
    std::lock_guard<std::mutex> lock(_mutex);
    if(connection != _connection)
    {
        return;
    }
    _connection = nullptr;
    if(!_failure)
    {
        _failure.reset(new UpstreamSessionException(nullptr, 0, SessionReason::lost(cause.get())));
        _failure->cause = cause;
    }
}

void
UpstreamSession::destroy(std::chrono::steady_clock::duration bound)
{
    Ice::ConnectionPtr connection;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        connection.swap(_connection);
        if(!_failure)
        {
            _failure.reset(new UpstreamSessionException(nullptr, 0, SessionReason::destroyed()));
            // What the caller's own middleware says once the teardown has destroyed it.
            _failure->cause = std::make_shared<Ice::CommunicatorDestroyedException>(nullptr, 0);
        }
    }
    if(!connection)
    {
        return;
    }
    // A router that does not answer is not waited for beyond the bound: the
    // forwarder drops the connection then, and the router drops the session
    // with it.
    try
    {
        destroySession(_router, bound);
    }
    catch(const Ice::Exception&)
    {
        // The router closes the connection as it destroys the session, and
        // may do so before its answer arrives.
    }
}

std::unique_ptr<Ice::Exception>
sessionLoss(const UpstreamSessionPtr& session)
{
    return std::unique_ptr<Ice::Exception>(session ? session->failure().release() : nullptr);
}

}
