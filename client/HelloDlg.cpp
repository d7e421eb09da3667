#include <FailureWords.h>
#include <HelloDlg.h>

#include <IceForward/Failures.h>
#include <IceForward/Forwarding.h>

#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <sstream>

namespace
{

// A call's reply: success shows nothing; a failure is handed to the dialog
// for the GUI thread to report, as it was before the router relayed it.
class ReplyI : public IceUtil::Shared
{
public:
    explicit ReplyI(HelloDlg* dlg) : _dlg(dlg) {}

    void response() {}
    void failed(const Ice::Exception& ex) { _dlg->setException(*IceForward::originalFailure(ex)); }

private:
    HelloDlg* _dlg;
};
typedef IceUtil::Handle<ReplyI> ReplyIPtr;

// Starts a call with begin(reply), which returns at once: a failure while
// the call starts goes to the reply as well, never to the caller.
template<class Begin>
void
callAsync(HelloDlg* dlg, Begin begin)
{
    const ReplyIPtr reply = new ReplyI(dlg);
    try
    {
        begin(reply);
    }
    catch(const Ice::Exception& ex)
    {
        reply->failed(ex);
    }
}

void
sayHelloAsync(HelloDlg* dlg, const Demo::HelloPrx& hello)
{
    callAsync(dlg, [&hello](const ReplyIPtr& reply) {
        hello->begin_sayHello(0, Demo::newCallback_Hello_sayHello(reply, &ReplyI::response, &ReplyI::failed));
    });
}

// The router's report of a oneway that failed on its way to the server.
class OnewayFailureI : public IceForward::OnewayFailureHandler
{
public:
    explicit OnewayFailureI(HelloDlg* dlg) : _dlg(dlg) {}

    void onewayFailed(const Ice::ObjectPrx&, const std::string&, const Ice::Exception& failure) override
    {
        _dlg->setException(failure);
    }

private:
    HelloDlg* _dlg;
};

// What the title bar needs beside the title, in lines of text: the window
// manager's icon and its buttons, with room to spare.
const int titleBarRoom = 10;
// A button's least height, in lines of text.
const int buttonHeight = 2;

}

HelloDlg::HelloDlg(const Demo::HelloPrx& hello, OnewaySend onewaySend, QWidget* parent) :
    QDialog(parent),
    _hello(hello),
    _onewaySend(onewaySend)
{
    // Alt with the underlined letter clicks a button. The "&" that marks it
    // is not shown: the buttons read "Hello", "Send Oneway" and "Shutdown".
    QPushButton* helloButton = new QPushButton(tr("&Hello"));
    QPushButton* shutdownButton = new QPushButton(tr("&Shutdown"));
    QPushButton* onewayButton = new QPushButton(tr("Send &Oneway"));
    onewayButton->setCheckable(true);

    connect(helloButton, &QPushButton::clicked, this, &HelloDlg::sayHello);
    connect(onewayButton, &QPushButton::clicked, this, &HelloDlg::toggleOneway);
    connect(shutdownButton, &QPushButton::clicked, this, &HelloDlg::shutdown);

    QVBoxLayout* layout = new QVBoxLayout;
    layout->addWidget(helloButton);
    layout->addWidget(onewayButton);
    layout->addWidget(shutdownButton);
    // The window takes the layout's size and keeps it: the buttons keep their
    // shape whatever size the window manager would give the window.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setLayout(layout);

    _timer = new QTimer(this);
    _timer->setInterval(100);
    connect(_timer, &QTimer::timeout, this, &HelloDlg::timeout);

    //: The program's name, which the desktop shows in every language.
    setWindowTitle(tr("Hello World Client"));

    // Wide enough for the title bar to show the whole title beside the window
    // manager's icon and buttons. Its font is the window manager's own: the
    // dialog's stands in for it. The buttons share that width.
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = layout->contentsMargins();
    const int width = metrics.horizontalAdvance(windowTitle()) + titleBarRoom * metrics.height();
    for(QPushButton* button : {helloButton, onewayButton, shutdownButton})
    {
        button->setMinimumWidth(width - margins.left() - margins.right());
        button->setMinimumHeight(buttonHeight * metrics.height());
    }

    _helloOneway = _onewaySend == OnewaySend::Forwarded ? IceForward::onewayForwarded(_hello)
                                                        : Demo::HelloPrx::uncheckedCast(_hello->ice_oneway());
}

void
HelloDlg::setException(const Ice::Exception& ex)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _exception.reset(ex.ice_clone());
}

IceForward::OnewayFailureHandlerPtr
HelloDlg::onewayFailureHandler()
{
    return new OnewayFailureI(this);
}

void
HelloDlg::setUpstreamRouter(const Ice::RouterPrx& upstream)
{
    _upstream = upstream;
}

void
HelloDlg::sayHello()
{
    try
    {
        checkPendingFailure();
        sayHelloAsync(this, _hello);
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
        callAsync(this, [this](const ReplyIPtr& reply) {
            _hello->begin_shutdown(Demo::newCallback_Hello_shutdown(reply, &ReplyI::response, &ReplyI::failed));
        });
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
        if(_onewaySend == OnewaySend::Forwarded)
        {
            _helloOneway->sayHello(0);
        }
        else
        {
            sayHelloAsync(this, _helloOneway);
        }
    }
    catch(const IceUtil::Exception& ex)
    {
        report(ex);
    }
}

void
HelloDlg::checkPendingFailure()
{
    std::lock_guard<std::mutex> lock(_mutex);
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

    // What failed in plain words, then the middleware's own text of it,
    // which the user can select and copy, to look it up or pass it on.
    std::ostringstream os;
    os << ex;
    QMessageBox box(QMessageBox::Warning, tr("Error"),
                    FailureWords::sentence(ex, _hello, _upstream) + "\n\n" + QString::fromLocal8Bit(os.str().c_str()),
                    QMessageBox::Ok);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
    reject();
}
