#ifndef INSTRUMENT_WINDOW_H
#define INSTRUMENT_WINDOW_H

#include <Instrument.h>
#include <Replies.h>

#include <IceForward/Forwarding.h>

#include <QMainWindow>

#include <exception>
#include <memory>
#include <string>
#include <vector>

QT_BEGIN_NAMESPACE
class QDoubleSpinBox;
class QLabel;
class QTimer;
QT_END_NAMESPACE

// The instrument's panel: its channels read every 200 ms, a ping, and the
// level to set. Failures show in the status bar.
//
// The replies come on Ice's threads, and may come after the window has
// gone: each is handed to the GUI thread (Replies), reaching the window only
// if the window still exists.
class InstrumentWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit InstrumentWindow(std::shared_ptr<Lab::InstrumentPrx> instrument, QWidget* parent = nullptr);
    ~InstrumentWindow() override;

    // For the router: a ping it could not send on shows like any failure.
    IceForward::OnewayFailureHandler onewayFailureHandler();

private slots:
    // Shows what the replies have handed over (Replies::post).
    void takeReplies();

private:
    void readChannels();
    void ping();
    void setLevel();

    void showReading(int channel, double value);
    void showFailure(const std::string& what, const std::string& failure);

    const std::shared_ptr<Replies> _replies;
    const std::shared_ptr<Lab::InstrumentPrx> _instrument;
    const std::shared_ptr<Lab::InstrumentPrx> _pingOneway;
    std::vector<QLabel*> _channels;
    QDoubleSpinBox* _level;
    QTimer* _timer;
    int _readsOutstanding;
};

#endif
