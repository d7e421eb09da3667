/*
 * Calls a Hello object from a Qt dialog without waiting for the reply: twoway on a button click,
 * oneway on each timer tick. A failed call reaches the dialog through its reply callback, which
 * stores a copy of the exception under a mutex. The next click or tick rethrows it on the GUI
 * thread, where the slot's catch block shows it and closes the dialog.
 */
#include <AsyncHelloDlg.h>

#include <HelloAsync.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <sstream>

namespace
{

class ReplyCallbackI : public Demo::AMI_Hello_sayHello
{
public:
    explicit ReplyCallbackI(AsyncHelloDlg* dlg) : _dlg(dlg) {}

    void ice_exception(const Ice::Exception& ex) override { _dlg->setException(ex); }
    void ice_response() override {}

private:
    // Not owned: the dialog has to outlive the calls still in flight.
    AsyncHelloDlg* _dlg;
};

}

AsyncHelloDlg::AsyncHelloDlg(const Demo::HelloPrx& hello, QWidget* parent) :
    QDialog(parent),
    _hello(hello),
    _helloOneway(Demo::HelloPrx::uncheckedCast(hello->ice_oneway()))
{
    QPushButton* helloButton = new QPushButton(QStringLiteral("Hello"));
    QPushButton* onewayButton = new QPushButton(QStringLiteral("Send Oneway"));
    // Checkable, so that clicked carries the new on/off state, which toggleOneway takes to start
    // or stop the timer.
    onewayButton->setCheckable(true);
    connect(helloButton, &QPushButton::clicked, this, &AsyncHelloDlg::sayHello);
    connect(onewayButton, &QPushButton::clicked, this, &AsyncHelloDlg::toggleOneway);

    QVBoxLayout* layout = new QVBoxLayout;
    layout->addWidget(helloButton);
    layout->addWidget(onewayButton);
    setLayout(layout);

    _timer = new QTimer(this);
    _timer->setInterval(100);
    connect(_timer, &QTimer::timeout, this, &AsyncHelloDlg::timeout);
    setWindowTitle(QStringLiteral("Hello World Client"));
}

void
AsyncHelloDlg::setException(const Ice::Exception& ex)
{
    IceUtil::Mutex::Lock lock(_mutex);
    // Cloned because ex is valid only during the callback. A later failure replaces one not yet
    // reported.
    _exception.reset(ex.ice_clone());
}

void
AsyncHelloDlg::sayHello()
{
    try
    {
        checkPendingFailure();
        Demo::sayHello_async(_hello, new ReplyCallbackI(this), 0);
    }
    catch(const IceUtil::Exception& ex)
    {
        report(ex);
    }
}

void
AsyncHelloDlg::toggleOneway(bool on)
{
    if(on)
    {
        _timer->start();
    }
    else
    {
        _timer->stop();
    }
}

void
AsyncHelloDlg::timeout()
{
    try
    {
        checkPendingFailure();
        Demo::sayHello_async(_helloOneway, new ReplyCallbackI(this), 0);
    }
    catch(const IceUtil::Exception& ex)
    {
        report(ex);
    }
}

void
AsyncHelloDlg::checkPendingFailure()
{
    IceUtil::Mutex::Lock lock(_mutex);
    if(_exception)
    {
        // Unwinding releases the lock before the calling slot's catch block opens the message box.
        _exception->ice_throw();
    }
}

void
AsyncHelloDlg::report(const IceUtil::Exception& ex)
{
    // Stopped first, as the message box runs its own event loop, in which further ticks could
    // report again.
    _timer->stop();
    std::ostringstream os;
    os << ex;
    QMessageBox::warning(nullptr, QStringLiteral("Error"), QString::fromLocal8Bit(os.str().c_str()));
    reject();
}
