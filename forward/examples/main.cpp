// The instrument's panel, a Qt Widgets program of Ice's C++11 mapping whose
// calls go through IceForward's in-process router.
//
//   instrument_panel [Ice options] [PROXY]
//
// PROXY: the instrument, "instrument:tcp -h 127.0.0.1 -p 10000" (where
// instrument_server listens by default) without one.

#include <InstrumentWindow.h>

#include <IceForward/InProcessRouter.h>

#include <Ice/Ice.h>

#include <QApplication>
#include <QSocketNotifier>

#include <iostream>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace
{

int signalPipe[2] = {-1, -1};

void
onSignal(int)
{
    const char byte = 0;
    [[maybe_unused]] ssize_t written = write(signalPipe[1], &byte, 1);
}

// Ctrl-C in the terminal, or kill, closes the window as its close button
// does, so that the program still ends through the teardown.
void
closeOnSignals(QWidget& window)
{
    if(pipe2(signalPipe, O_CLOEXEC) != 0)
    {
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, &QWidget::close);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}

int
main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    try
    {
        // Makes the communicator, with the command line's Ice options.
        IceForward::InProcessRouter router(argc, argv);
        const std::string proxy = argc > 1 ? argv[1] : "instrument:tcp -h 127.0.0.1 -p 10000";
        InstrumentWindow window(Ice::uncheckedCast<Lab::InstrumentPrx>(router.communicator()->stringToProxy(proxy)));
        router.setOnewayFailureHandler(window.onewayFailureHandler());
        closeOnSignals(window);
        window.show();
        const int status = app.exec();
        // Before the window goes: every outstanding call is answered (with a
        // failure) and every callback has returned once this returns.
        router.teardown();
        return status;
    }
    catch(const Ice::Exception& ex)
    {
        std::cerr << argv[0] << ": " << ex << std::endl;
        return 1;
    }
}
