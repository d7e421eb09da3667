#include <FailureWords.h>

#include <Glacier2/PermissionsVerifier.h>
#include <Glacier2/Session.h>

namespace
{

template<class T>
const T*
as(const Ice::Exception& ex)
{
    return dynamic_cast<const T*>(&ex);
}

bool
isTls(const Ice::Exception& failure)
{
    const Ice::ProtocolException* protocol = as<Ice::ProtocolException>(failure);
    return as<Ice::SecurityException>(failure) || (protocol && protocol->reason.find("SSL") != std::string::npos);
}

}

QString
FailureWords::serverOf(const Ice::ObjectPrx& target)
{
    const QString address = addressOf(target);
    if(!address.isEmpty())
    {
        return tr("The server at %1").arg(address);
    }
    const std::string name = target->ice_getAdapterId().empty() ? target->ice_getIdentity().name
                                                                : target->ice_getAdapterId();
    return tr("The server \u201c%1\u201d").arg(QString::fromStdString(name));
}

QString
FailureWords::routerOf(const Ice::RouterPrx& upstream)
{
    const QString address = addressOf(upstream);
    return tr("The Glacier2 router at %1")
        .arg(address.isEmpty() ? QString::fromStdString(upstream->ice_toString()) : address);
}

QString
FailureWords::connectionSentence(const Ice::Exception& failure, const QString& peer, bool throughGlacier2)
{
    if(as<Ice::ConnectionRefusedException>(failure))
    {
        return tr("%1 refused the connection.").arg(peer);
    }
    if(as<Ice::ConnectTimeoutException>(failure))
    {
        return tr("%1 did not accept the connection in time.").arg(peer);
    }
    if(as<Ice::TimeoutException>(failure))
    {
        return tr("%1 did not answer in time.").arg(peer);
    }
    if(isTls(failure))
    {
        return tr("%1 refused the secure connection (the TLS handshake failed); it may need a client certificate.")
            .arg(peer);
    }
    if(as<Ice::ConnectFailedException>(failure))
    {
        return tr("%1 could not be reached.").arg(peer);
    }
    if(as<Ice::DNSException>(failure))
    {
        return tr("%1 could not be found.").arg(peer);
    }
    if(as<Ice::SocketException>(failure) || as<Ice::CloseConnectionException>(failure) ||
       as<Ice::ConnectionManuallyClosedException>(failure))
    {
        return throughGlacier2
                   ? tr("%1 can no longer be reached: the connection and the Glacier2 session with it were lost.")
                         .arg(peer)
                   : tr("%1 can no longer be reached: the connection was lost.").arg(peer);
    }
    return QString();
}

QString
addressOf(const Ice::ObjectPrx& proxy)
{
    for(const Ice::EndpointPtr& endpoint : proxy->ice_getEndpoints())
    {
        // TLS wraps the TCP endpoint that has the address.
        for(Ice::EndpointInfoPtr info = endpoint->getInfo(); info; info = info->underlying)
        {
            if(Ice::IPEndpointInfoPtr ip = Ice::IPEndpointInfoPtr::dynamicCast(info))
            {
                const QString host = QString::fromStdString(ip->host);
                return (host.contains(':') ? "[" + host + "]" : host) + ":" + QString::number(ip->port);
            }
        }
    }
    return QString();
}

QString
FailureWords::sentence(const Ice::Exception& failure, const Ice::ObjectPrx& target, const Ice::RouterPrx& upstream)
{
    const QString server = serverOf(target);
    // Through Glacier2 the client connects to the router alone.
    const QString peer = upstream ? routerOf(upstream) : server;
    const QString connection = connectionSentence(failure, peer, upstream);
    if(!connection.isEmpty())
    {
        return connection;
    }
    if(const Glacier2::PermissionDeniedException* denied = as<Glacier2::PermissionDeniedException>(failure))
    {
        return tr("%1 refused the session: %2.")
            .arg(peer, denied->reason.empty() ? tr("permission denied") : QString::fromStdString(denied->reason));
    }
    if(const Glacier2::CannotCreateSessionException* cannot = as<Glacier2::CannotCreateSessionException>(failure))
    {
        return tr("%1 could not create a session: %2.")
            .arg(peer, cannot->reason.empty() ? tr("no reason given") : QString::fromStdString(cannot->reason));
    }
    if(as<Ice::NotRegisteredException>(failure))
    {
        return tr("%1 is not registered with the locator (IceGrid).").arg(server);
    }
    if(const Ice::ObjectNotExistException* missing = as<Ice::ObjectNotExistException>(failure))
    {
        return tr("%1 has no object \u201c%2\u201d.").arg(server, QString::fromStdString(missing->id.name));
    }
    // A server's own error, known to the call or not.
    const Ice::UnknownUserException* unknownUser = as<Ice::UnknownUserException>(failure);
    if(as<Ice::UserException>(failure) || unknownUser)
    {
        const std::string id = unknownUser ? unknownUser->unknown : failure.ice_id();
        return tr("%1 answered with the error %2.")
            .arg(server, QString::fromStdString(id.compare(0, 2, "::") == 0 ? id.substr(2) : id));
    }
    if(as<Ice::CommunicatorDestroyedException>(failure))
    {
        return tr("The request was not sent: the client is shutting down.");
    }
    return tr("%1 could not be called.").arg(upstream ? peer : server);
}
