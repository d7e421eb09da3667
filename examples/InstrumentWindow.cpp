#include <InstrumentWindow.h>

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <functional>
#include <sstream>

namespace
{

// Runs show on the GUI thread, on the window if it still exists then. Called
// on Ice's threads: the window is only looked at on the GUI thread, through
// a QPointer made there.
void
toWindow(const QPointer<InstrumentWindow>& window, std::function<void(InstrumentWindow*)> show)
{
    QMetaObject::invokeMethod(
        qApp,
        [window, show] {
            if(window)
            {
                show(window);
            }
        },
        Qt::QueuedConnection);
}

std::string
describe(std::exception_ptr failure)
{
    try
    {
        std::rethrow_exception(failure);
    }
    catch(const Lab::OutOfRange& ex)
    {
        return ex.reason;
    }
    catch(const Ice::Exception& ex)
    {
        std::ostringstream os;
        os << ex;
        return os.str();
    }
    catch(const std::exception& ex)
    {
        return ex.what();
    }
}

}

InstrumentWindow::InstrumentWindow(std::shared_ptr<Lab::InstrumentPrx> instrument, QWidget* parent) :
    QMainWindow(parent),
    _instrument(std::move(instrument)),
    _pingOneway(IceForward::onewayForwarded(_instrument)),
    _readsOutstanding(0)
{
    auto* panel = new QWidget;
    auto* layout = new QFormLayout(panel);
    for(int channel = 0; channel < Lab::channelCount; ++channel)
    {
        auto* reading = new QLabel(tr("no reading yet"));
        reading->setObjectName(QStringLiteral("channel%1").arg(channel));
        layout->addRow(tr("Channel %1:").arg(channel), reading);
        _channels.push_back(reading);
    }
    _level = new QDoubleSpinBox;
    _level->setRange(-1000, 1000); // the instrument takes 0 to 100, and says so
    _level->setValue(50);
    auto* setButton = new QPushButton(tr("&Set level"));
    auto* pingButton = new QPushButton(tr("&Ping"));
    layout->addRow(tr("Level:"), _level);
    layout->addRow(setButton);
    layout->addRow(pingButton);
    setCentralWidget(panel);
    statusBar();
    setWindowTitle(tr("Instrument Panel"));

    connect(setButton, &QPushButton::clicked, this, &InstrumentWindow::setLevel);
    connect(pingButton, &QPushButton::clicked, this, &InstrumentWindow::ping);
    _timer = new QTimer(this);
    connect(_timer, &QTimer::timeout, this, &InstrumentWindow::readChannels);
    _timer->start(200);
}

IceForward::OnewayFailureHandler
InstrumentWindow::onewayFailureHandler()
{
    const QPointer<InstrumentWindow> self(this);
    return [self](const std::shared_ptr<Ice::ObjectPrx>&, const std::string& operation, std::exception_ptr failure) {
        toWindow(self, [operation, text = describe(failure)](InstrumentWindow* window) {
            window->showFailure(operation, text);
        });
    };
}

void
InstrumentWindow::readChannels()
{
    // A server slower than the ticks gets no more reads than it answers.
    if(_readsOutstanding > 0)
    {
        return;
    }
    const QPointer<InstrumentWindow> self(this);
    auto answered = [](InstrumentWindow* window) { --window->_readsOutstanding; };
    try
    {
        for(int channel = 0; channel < Lab::channelCount; ++channel)
        {
            _instrument->readAsync(
                channel,
                [self, answered, channel](double value) {
                    toWindow(self, [answered, channel, value](InstrumentWindow* window) {
                        answered(window);
                        window->showReading(channel, value);
                    });
                },
                [self, answered](std::exception_ptr failure) {
                    toWindow(self, [answered, text = describe(failure)](InstrumentWindow* window) {
                        answered(window);
                        window->showFailure("read", text);
                    });
                });
            ++_readsOutstanding;
        }
    }
    catch(const Ice::Exception&)
    {
        // After the teardown a call throws at once, here in Qt's event loop.
        _timer->stop();
        showFailure("read", describe(std::current_exception()));
    }
}

void
InstrumentWindow::ping()
{
    try
    {
        // Returns once the router has it: its failure to go on comes to
        // the oneway-failure handler.
        _pingOneway->ping();
    }
    catch(const Ice::Exception&)
    {
        showFailure("ping", describe(std::current_exception()));
    }
}

void
InstrumentWindow::setLevel()
{
    const double level = _level->value();
    const QPointer<InstrumentWindow> self(this);
    try
    {
        _instrument->setLevelAsync(
            level,
            [self, level] {
                toWindow(self, [level](InstrumentWindow* window) {
                    window->statusBar()->showMessage(tr("Level set to %1").arg(level));
                });
            },
            [self](std::exception_ptr failure) {
                toWindow(self, [text = describe(failure)](InstrumentWindow* window) {
                    window->showFailure("setLevel", text);
                });
            });
    }
    catch(const Ice::Exception&)
    {
        showFailure("setLevel", describe(std::current_exception()));
    }
}

void
InstrumentWindow::showReading(int channel, double value)
{
    _channels[static_cast<size_t>(channel)]->setText(QString::number(value, 'f', 2));
}

void
InstrumentWindow::showFailure(const std::string& what, const std::string& failure)
{
    statusBar()->showMessage(QString::fromStdString(what + " failed: " + failure));
}
