#ifndef HELLO_DLG_H
#define HELLO_DLG_H

#include <Hello.h>
#include <IceForward/Forwarding.h>

#include <QDialog>

#include <memory>
#include <mutex>

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

class HelloDlg : public QDialog
{
    Q_OBJECT

public:
    // How a tick of "Send Oneway" sends its call.
    enum class OnewaySend
    {
        // A plain call, marked for the router, which takes it at once.
        Forwarded,
        // Started asynchronously on a plain oneway proxy, a failure to send
        // it reported like a reply's: the fairest client without the router.
        Asynchronous
    };

    explicit HelloDlg(const Demo::HelloPrx& hello, OnewaySend onewaySend = OnewaySend::Forwarded,
                      QWidget* parent = nullptr);

    // Called by the reply callbacks, on any thread: keeps a copy of the
    // failure for the GUI thread to report at its next click or tick.
    void setException(const Ice::Exception&);

    // For the router: a oneway it could not send on is reported like a
    // failed reply, at the next click or tick.
    IceForward::OnewayFailureHandlerPtr onewayFailureHandler();

    // The Glacier2 router the calls go through, named in the boxes of
    // failures to reach it. Before the dialog shows.
    void setUpstreamRouter(const Ice::RouterPrx&);

private slots:
    void sayHello();
    void toggleOneway(bool);
    void shutdown();
    void timeout();

private:
    void checkPendingFailure();
    void report(const IceUtil::Exception&);

    Demo::HelloPrx _hello;
    const OnewaySend _onewaySend;
    Demo::HelloPrx _helloOneway;
    Ice::RouterPrx _upstream;
    QTimer* _timer;
    std::mutex _mutex;
    std::unique_ptr<Ice::Exception> _exception;
};

#endif
