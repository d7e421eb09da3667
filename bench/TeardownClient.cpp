// The client program itself (the same start-up and teardown as hello_client)
// with a driver inside: once the window is up it clicks "Hello"
// HELLO_BENCH_CLICKS times; if HELLO_BENCH_ONEWAY_MS is set, it checks "Send
// Oneway" and lets it tick that long; then it waits HELLO_BENCH_SETTLE_MS,
// prints "closing <steady ns>" and closes the window, still ticking. The
// bench times the exit.

#include <Client.h>
#include <Gui.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace
{

int
envInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

}

int
main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    const int clicks = envInt("HELLO_BENCH_CLICKS", 100);
    const int onewayMs = envInt("HELLO_BENCH_ONEWAY_MS", 0);
    const int settleMs = envInt("HELLO_BENCH_SETTLE_MS", 300);
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QDialog* dlg = findHelloDialog();
        if(!dlg)
        {
            return;
        }
        poll.stop();
        QPushButton* hello = findButton(dlg, "Hello");
        for(int i = 0; hello && i < clicks; ++i)
        {
            hello->click();
        }
        QPushButton* oneway = findButton(dlg, "Send Oneway");
        if(oneway && onewayMs > 0)
        {
            oneway->click();
        }
        QTimer::singleShot(onewayMs + settleMs, dlg, [dlg] {
            long long t = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch()).count();
            std::printf("closing %lld\n", t);
            std::fflush(stdout);
            dlg->close();
        });
    });
    poll.start();
    return runClient(argc, argv);
}
