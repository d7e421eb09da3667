#include <InstrumentWindow.h>

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <functional>
#include <sstream>

namespace
{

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
    _replies(std::make_shared<Replies>(this)),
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

InstrumentWindow::~InstrumentWindow()
{
    _replies->close();
}

IceForward::OnewayFailureHandler
InstrumentWindow::onewayFailureHandler()
{
    const std::shared_ptr<Replies> replies = _replies;
    return [replies](const std::shared_ptr<Ice::ObjectPrx>&, const std::string& operation,
                     std::exception_ptr failure) {
        replies->post([operation, text = describe(failure)](InstrumentWindow* window) {
            window->showFailure(operation, text);
        });
    };
}

void
InstrumentWindow::takeReplies()
{
    for(const Replies::Show& show : _replies->take())
    {
        show(this);
    }
}

void
InstrumentWindow::readChannels()
{
    // A server slower than the ticks gets no more reads than it answers.
    if(_readsOutstanding > 0)
    {
        return;
    }
    const std::shared_ptr<Replies> replies = _replies;
    auto answered = [](InstrumentWindow* window) { --window->_readsOutstanding; };
    try
    {
        for(int channel = 0; channel < Lab::channelCount; ++channel)
        {
            _instrument->readAsync(
                channel,
                [replies, answered, channel](double value) {
                    replies->post([answered, channel, value](InstrumentWindow* window) {
                        answered(window);
                        window->showReading(channel, value);
                    });
                },
                [replies, answered](std::exception_ptr failure) {
                    replies->post([answered, text = describe(failure)](InstrumentWindow* window) {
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
    const std::shared_ptr<Replies> replies = _replies;
    try
    {
        _instrument->setLevelAsync(
            level,
            [replies, level] {
                replies->post([level](InstrumentWindow* window) {
                    window->statusBar()->showMessage(tr("Level set to %1").arg(level));
                });
            },
            [replies](std::exception_ptr failure) {
                replies->post([text = describe(failure)](InstrumentWindow* window) {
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
