#ifndef BENCH_ASYNC_HELLO_DLG_H
#define BENCH_ASYNC_HELLO_DLG_H

// The fairest client without the router: the dialog's buttons and ticker,
// with every call asynchronous, the ticker's oneway too (begin_sayHello on
// the oneway proxy). A failure comes back on a middleware thread and is
// reported at the next click or tick, then the dialog closes, as the real
// dialog does.

#include <Hello.h>
#include <IceUtil/Mutex.h>

#include <QDialog>

#include <memory>

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

class AsyncHelloDlg : public QDialog
{
    Q_OBJECT

public:
    explicit AsyncHelloDlg(const Demo::HelloPrx& hello, QWidget* parent = nullptr);

    // On any thread.
    void setException(const Ice::Exception&);

private slots:
    void sayHello();
    void toggleOneway(bool);
    void timeout();

private:
    void checkPendingFailure();
    void report(const IceUtil::Exception&);

    Demo::HelloPrx _hello;
    Demo::HelloPrx _helloOneway;
    QTimer* _timer;
    IceUtil::Mutex _mutex;
    std::unique_ptr<Ice::Exception> _exception;
};

#endif
