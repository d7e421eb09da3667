/*
 * Compares the CPU time a ticking "Send Oneway" costs through the router with that of the other
 * client kinds. The parent runs one child per kind, one after the other, and divides the CPU time
 * each reports by its ticks. The child shows the real dialog, clicks the button and takes two
 * readings of CPU time and ticks inside its event loop. Both sides depend on the line "cpu <ns>
 * ticks <n>".
 */
#include <Format.h>
#include <Gui.h>
#include <Options.h>
#include <Process.h>
#include <Results.h>
#include <TickerItem.h>
#include <WindowClient.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

using std::chrono::milliseconds;

namespace
{

// Covers all threads of the process, so work done outside the GUI thread counts too.
long long
cpuNs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// CPU time per oneway in us, from a child run.
double
perOneway(int serverPort, WindowKind kind)
{
    const char* name = windowKindNames[kind];
    std::vector<std::string> argv = {options.program, "--config=" + options.config,
                                     "--ticker-child=" + std::to_string(serverPort),
                                     "--ticker-client=" + std::string(name),
                                     "--seconds=" + std::to_string(options.windowSeconds)};
    Child child(argv, options.workDir + "/ticker-" + name + ".log");
    std::string line;
    long long ns = 0, ticks = 0;
    // The wait allows 30 s beyond the window for start-up and warm-up: 40 s for a 10 s window.
    while(child.readLine(line, milliseconds(static_cast<long long>(options.windowSeconds * 1000) + 30000)))
    {
        std::istringstream is(line);
        std::string w, t;
        if(is >> w >> ns >> t >> ticks && w == "cpu")
        {
            break;
        }
    }
    child.wait(milliseconds(20000));
    // Catches a child that printed no result as well as one without ticks, and keeps the division
    // below from zero.
    if(ticks <= 0)
    {
        throw std::runtime_error(std::string("the ticker run ") + name + " failed (see " + options.workDir +
                                 "/ticker-" + name + ".log)");
    }
    // 20 ms of CPU for 100 oneways is 20,000,000 / 1000 / 100 = 200 us each.
    const double us = static_cast<double>(ns) / 1000.0 / static_cast<double>(ticks);
    std::cerr << "  ticker, " << name << ": " << fmt(static_cast<double>(ns) / 1e6, 2) << " ms CPU for " << ticks
              << " oneways, " << fmt(us, 1) << " us each" << std::endl;
    return us;
}

}

void
runTickerItem(int serverPort, std::vector<Row>& rows)
{
    std::cerr << "item 4: CPU per oneway of Send Oneway, " << options.windowSeconds << " s each" << std::endl;
    double us[windowKinds];
    // All kinds run before the first row is made, since each row needs the router's figure.
    for(int kind = 0; kind < windowKinds; ++kind)
    {
        us[kind] = perOneway(serverPort, WindowKind(kind));
    }
    for(int kind = DirectSync; kind < windowKinds; ++kind)
    {
        // 150 us through the router against 100 us gives 1.50, which meets the 1.6 set for
        // DirectAsync.
        rows.push_back({"4", "CPU per oneway, us: Send Oneway at 10 ticks/s", fmt(us[ViaRouter]),
                        std::string(windowKindLabels[kind]) + " " + fmt(us[kind]), fmt(us[ViaRouter] / us[kind], 2),
                        kind == DirectAsync ? "<= 1.6" : "-",
                        kind == DirectAsync ? yes(us[ViaRouter] <= 1.6 * us[kind]) : "-"});
    }
}

int
tickerChild(int serverPort, WindowKind kind, double seconds)
{
    // QApplication keeps references to these, so they are declared before it and outlive it.
    int qargc = 1;
    char arg0[] = "hello_bench";
    char* qargv[] = {arg0, nullptr};
    QApplication app(qargc, qargv);

    WindowClient client(kind, serverPort);
    // The first call makes the connections, which the row is not about.
    client.hello->sayHello(0);

    long long ticks = 0, cpu = 0, ticksAtStart = 0;
    QDialog* dlg = client.dialog.get();
    dlg->show();
    QApplication::processEvents();
    QTimer* ticker = dlg->findChild<QTimer*>();
    QPushButton* oneway = findButton(dlg, "Send Oneway");
    if(!ticker || !oneway)
    {
        std::cerr << "no ticker or no Send Oneway button" << std::endl;
        return 1;
    }
    // Runs in the GUI thread like the timers below, so the counters need no lock.
    QObject::connect(ticker, &QTimer::timeout, [&ticks] { ++ticks; });

    QEventLoop loop;
    // The first second is left out of the figure. Then ticks and CPU time are read together, at
    // both ends, so that they cover the same span: 10 ticks at the start and 110 at the end count
    // as 100.
    QTimer::singleShot(1000, [&] {
        ticksAtStart = ticks;
        cpu = cpuNs();
        QTimer::singleShot(static_cast<int>(seconds * 1000), [&] {
            cpu = cpuNs() - cpu;
            ticks -= ticksAtStart;
            loop.quit();
        });
    });
    oneway->click();
    loop.exec();
    // The second click turns the ticking off again before the result is printed and the client
    // exits.
    oneway->click();
    std::cout << "cpu " << cpu << " ticks " << ticks << std::endl;
    client.exit();
    return 0;
}
