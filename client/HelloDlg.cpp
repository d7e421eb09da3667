#include <HelloDlg.h>
#include <HelloAsync.h>

#include <IceForward/Forwarding.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <sstream>

namespace
{

// A reply callback: success shows nothing; a failure is handed to the dialog
// for the GUI thread to report.
template<class Base>
class ReplyCallbackI : public Base
{
public:
    explicit ReplyCallbackI(HelloDlg* dlg) : _dlg(dlg) {}

    void ice_exception(const Ice::Exception& ex) override { _dlg->setException(ex); }
    void ice_response() override {}

private:
    HelloDlg* _dlg;
};

typedef ReplyCallbackI<Demo::AMI_Hello_sayHello> AMI_Hello_sayHelloI;
typedef ReplyCallbackI<Demo::AMI_Hello_shutdown> AMI_Hello_shutdownI;

}

HelloDlg::HelloDlg(const Demo::HelloPrx& hello, QWidget* parent) :
    QDialog(parent),
    _hello(hello)
{
    QPushButton* helloButton = new QPushButton(tr("Hello"));
    QPushButton* shutdownButton = new QPushButton(tr("Shutdown"));
    QPushButton* onewayButton = new QPushButton(tr("Send Oneway"));
    onewayButton->setCheckable(true);

    connect(helloButton, SIGNAL(clicked()), this, SLOT(sayHello()));
    connect(onewayButton, SIGNAL(clicked(bool)), this, SLOT(toggleOneway(bool)));
    connect(shutdownButton, SIGNAL(clicked()), this, SLOT(shutdown()));

    QVBoxLayout* layout = new QVBoxLayout;
    layout->addWidget(helloButton);
    layout->addWidget(onewayButton);
    layout->addWidget(shutdownButton);
    setLayout(layout);

    _timer = new QTimer(this);
    _timer->setInterval(100);
    connect(_timer, SIGNAL(timeout()), this, SLOT(timeout()));

    setWindowTitle(tr("Hello World Client"));

    _helloOneway = IceForward::onewayForwarded(_hello);
}

void
HelloDlg::setException(const Ice::Exception& ex)
{
    IceUtil::Mutex::Lock lock(_mutex);
    _exception.reset(ex.ice_clone());
}

void
HelloDlg::sayHello()
{
    try
    {
        checkPendingFailure();
        Demo::sayHello_async(_hello, new AMI_Hello_sayHelloI(this), 0);
    }
    catch(const IceUtil::Exception& ex)
    {
        report(ex);
    }
}

void
HelloDlg::toggleOneway(bool on)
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
HelloDlg::shutdown()
{
    try
    {
        checkPendingFailure();
        Demo::shutdown_async(_hello, new AMI_Hello_shutdownI(this));
    }
    catch(const IceUtil::Exception& ex)
    {
        report(ex);
    }
}

void
HelloDlg::timeout()
{
    try
    {
        checkPendingFailure();
        _helloOneway->sayHello(0);
    }
    catch(const IceUtil::Exception& ex)
    {
        report(ex);
    }
}

void
HelloDlg::checkPendingFailure()
{
    IceUtil::Mutex::Lock lock(_mutex);
    if(_exception)
    {
        _exception->ice_throw();
    }
}

void
HelloDlg::report(const IceUtil::Exception& ex)
{
    // The box runs its own event loop: without this, every tick while it is
    // open would find the same failure and open another box.
    _timer->stop();

    std::ostringstream os;
    os << ex;
    QMessageBox::warning(nullptr, tr("Error"), QString::fromLocal8Bit(os.str().c_str()));
    reject();
}
