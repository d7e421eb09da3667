#ifndef FAILURE_WORDS_H
#define FAILURE_WORDS_H

// What the client tells its user of a failure, in plain words and in the
// user's language, before the middleware's own text of it.

#include <Ice/Ice.h>

#include <QCoreApplication>
#include <QString>

// host:port of the proxy's first endpoint with an address; empty if it has none.
QString addressOf(const Ice::ObjectPrx&);

class FailureWords
{
    Q_DECLARE_TR_FUNCTIONS(FailureWords)

public:
    // One sentence: what failed, and with which server. target: the proxy
    // that was called; upstream: the Glacier2 router the calls go through,
    // or null.
    static QString sentence(const Ice::Exception& failure, const Ice::ObjectPrx& target,
                            const Ice::RouterPrx& upstream);

private:
    // Who the call was for: the server by its address, or by its well-known name.
    static QString serverOf(const Ice::ObjectPrx& target);
    static QString routerOf(const Ice::RouterPrx& upstream);
    // A failure of the connection to peer, the one the client connects to;
    // empty for any other failure.
    static QString connectionSentence(const Ice::Exception& failure, const QString& peer, bool throughGlacier2);
};

#endif
