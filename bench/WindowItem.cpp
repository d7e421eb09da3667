/*
 * Measures how long the GUI event loop stalls while a real window is clicked and its oneway ticker
 * runs, and how long the client then takes to exit. runWindowItem goes through the servers; for
 * each one, windowRun drives every kind of client inside a local event loop and returns a Stall,
 * which becomes log lines and rows. Three timers share that loop and the GUI thread: one measures
 * gaps, one dismisses error boxes, one clicks. Whatever blocks the thread therefore delays the
 * probe too, and that delay is the measurement.
 */
#include <Attackers.h>
#include <CountingServer.h>
#include <Format.h>
#include <Gui.h>
#include <Options.h>
#include <Process.h>
#include <Results.h>
#include <WindowClient.h>
#include <WindowItem.h>

#include <Ice/Ice.h>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace
{

// Indexes serverNames, so the two must keep the same order. ScenarioServer starts something for
// Slow, Refused, Hole and Silent; the other two use the normal server's port.
enum Server
{
    Normal,
    Slow,
    Refused,
    Hole,
    Silent, // validates the connection and never reads: nothing is answered, not even the close
    Attacked // the normal server, while other users' processes attack the router
};
const char* serverNames[] = {"normal server", "1 s replies", "refused port", "black hole", "silent peer",
                             "normal server, router attacked"};

// What one windowRun saw. exitMs is negative if the communicator's destroy was still running at
// the cap.
struct Stall
{
    double maxGapMs = 0;
    int over5 = 0;     // probe gaps longer than 5 ms
    int clicks = 0;
    int boxes = 0;
    double endedAt = 0; // seconds after the start
    double exitMs = 0;  // the router's teardown, or the communicator's destroy
    std::string firstBox;
};

// How long a communicator's destroy is waited for.
const double exitCapMs = 10000;

// A negative time means the cap was reached, so only a lower bound can be printed.
std::string
exitText(double ms)
{
    return ms < 0 ? "> " + fmt(exitCapMs, 0) + " (still closing)" : fmt(ms, 1);
}

// Throws instead of returning null, so windowRun can click the result without a check.
QPushButton*
button(QDialog* dlg, const char* text)
{
    if(QPushButton* b = findButton(dlg, text))
    {
        return b;
    }
    throw std::runtime_error(std::string("no button ") + text);
}

Stall
windowRun(int port, WindowKind kind, bool attacked)
{
    Stall r;
    std::unique_ptr<Attackers> attackers; // outlives the teardown, which they attack too
    WindowClient client(kind, port);
    if(attacked)
    {
        // Possible only now: the router's port is read from the client's communicator.
        attackers.reset(new Attackers(routerPort(client.communicator->getDefaultRouter())));
    }
    QDialog* dlg = client.dialog.get();
    dlg->show();
    // Handles the events of showing the window before t0, so that they do not count as a stall.
    QApplication::processEvents();
    QPushButton* helloButton = button(dlg, "Hello");
    QPushButton* onewayButton = button(dlg, "Send Oneway");

    QEventLoop loop;
    const long long t0 = nowNs();
    long long last = t0;

    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        long long t = nowNs();
        // The gap is the whole time between two ticks, including the 1 ms interval. Ticks at 10 ms
        // and 47 ms give 37 ms, which also adds one to over5.
        double gap = static_cast<double>(t - last) / 1e6;
        r.maxGapMs = std::max(r.maxGapMs, gap);
        r.over5 += gap > 5.0;
        last = t;
    });

    // Dismisses every "Error" box as a user would, right away.
    QTimer watcher;
    // A modal box runs an event loop of its own, in which these timers still fire; that is how a
    // box can be dismissed while the code that opened it is waiting.
    watcher.setInterval(2);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        for(QWidget* w : QApplication::topLevelWidgets())
        {
            QMessageBox* box = qobject_cast<QMessageBox*>(w);
            if(box && box->isVisible())
            {
                // Only the first box's text is kept; later ones are just counted.
                if(r.boxes++ == 0)
                {
                    r.firstBox = box->text().toStdString().substr(0, 200);
                }
                box->button(QMessageBox::Ok)->click();
            }
        }
    });

    auto finish = [&] {
        r.endedAt = seconds(nowNs() - t0);
        loop.quit();
    };
    const long long end = t0 + static_cast<long long>(options.windowSeconds * 1e9);
    QTimer driver;
    // Spreads the clicks evenly: 10 s and 50 clicks give one every 200 ms. At least 1, since a
    // timer with interval 0 would fire whenever the loop is idle.
    driver.setInterval(std::max(1, static_cast<int>(options.windowSeconds * 1000 / options.windowClicks)));
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if(!dlg->isVisible())
        {
            finish(); // an error closed it, as it closes the client
            return;
        }
        if(QApplication::activeModalWidget())
        {
            return; // a box is open: the user cannot click the window now
        }
        // Clicks skipped while a box was open are made up only if time remains. Once all clicks
        // are done, neither branch is taken until the end is reached.
        if(r.clicks < options.windowClicks && nowNs() < end)
        {
            ++r.clicks;
            helloButton->click();
        }
        else if(nowNs() >= end)
        {
            // The button is a toggle: this stops the ticker before the exit is timed.
            if(onewayButton->isChecked())
            {
                onewayButton->click();
            }
            finish();
        }
    });

    probe.start();
    watcher.start();
    driver.start();
    // Starts the ticker. last is still t0 here, so if this click blocks, the time counts in the
    // first gap.
    onewayButton->click();
    // A backstop 20 s past the planned end, for a run in which the driver does not get to finish,
    // such as one stuck behind a modal widget. With loop as its context it cannot fire after loop
    // is gone.
    QTimer::singleShot(static_cast<int>(options.windowSeconds * 1000) + 20000, &loop, [&] { finish(); });
    loop.exec();
    // Stopped before the exit, which blocks this thread and is measured on its own.
    probe.stop();
    watcher.stop();
    driver.stop();

    r.exitMs = client.exit(std::chrono::milliseconds(static_cast<long long>(exitCapMs)));
    return r;
}

// Qt's first message box loads icons and fonts: paid once here, not in a scenario.
void
warmUpMessageBox()
{
    // Must be set up before the call below, which returns only when the box is closed; the box's
    // own event loop fires this timer.
    QTimer::singleShot(50, [] {
        if(QWidget* w = QApplication::activeModalWidget())
        {
            w->close();
        }
    });
    QMessageBox::warning(nullptr, "warm-up", "warm-up", QMessageBox::Ok, QMessageBox::NoButton);
}

// The scenario's server for one run; what it starts lives as long as this.
struct ScenarioServer
{
    ScenarioServer(Server s, int normalPort) : port(normalPort)
    {
        if(s == Slow)
        {
            slow = startServer("1000", port);
        }
        else if(s == Refused)
        {
            refused.reset(new RefusedPort);
            port = refused->port();
        }
        else if(s == Hole)
        {
            hole.reset(new BlackHole);
            port = hole->port();
        }
        else if(s == Silent)
        {
            silent.reset(new SilentPeer(true));
            port = silent->port();
        }
    }

    int port;
    std::unique_ptr<Child> slow;
    std::unique_ptr<BlackHole> hole;
    std::unique_ptr<RefusedPort> refused;
    std::unique_ptr<SilentPeer> silent;
};

void
report(Server s, WindowKind kind, const Stall& st)
{
    std::cerr << "  " << serverNames[s] << ", " << windowKindLabels[kind] << ": longest stall "
              << fmt(st.maxGapMs, 2) << " ms, " << st.over5 << " gaps > 5 ms, " << st.clicks << " clicks, "
              << st.boxes << " error boxes, ended at " << fmt(st.endedAt, 2) << " s, exit "
              << exitText(st.exitMs) << " ms" << (st.firstBox.empty() ? "" : ": " + st.firstBox.substr(0, 80))
              << std::endl;
}

// The table's short form, such as "7.3 (2 > 5 ms, 50 clicks, error after 3.1 s)"; the error part
// appears only if there was a box.
std::string
note(const Stall& x)
{
    return fmt(x.maxGapMs, 1) + " (" + std::to_string(x.over5) + " > 5 ms, " + std::to_string(x.clicks) + " clicks" +
           (x.boxes ? ", error after " + fmt(x.endedAt, 1) + " s" : std::string()) + ")";
}

}

void
runWindowItem(int serverPort, std::vector<Row>& rows)
{
    warmUpMessageBox();

    std::cerr << "item 4: window, " << options.windowClicks << " clicks and Send Oneway for "
              << options.windowSeconds << " s per scenario" << std::endl;
    const Server servers[] = {Normal, Slow, Refused, Hole, Silent};
    for(Server s : servers)
    {
        // A smoke run covers the normal server only, and returns before the attacked run below.
        if(options.smoke && s != Normal)
        {
            continue;
        }
        Stall st[windowKinds];
        for(int kind = 0; kind < windowKinds; ++kind)
        {
            // Made anew for each kind and kept until its run is over, so no client meets a server
            // used by the one before.
            ScenarioServer server(s, serverPort);
            st[kind] = windowRun(server.port, WindowKind(kind), false);
            report(s, WindowKind(kind), st[kind]);
        }
        // Two rows per server, the same router run beside each client without it. The target is
        // judged on the router's stall alone, so both rows give the same verdict.
        for(int kind = DirectSync; kind < windowKinds; ++kind)
        {
            rows.push_back({"4", std::string("longest event-loop stall, ms: ") + serverNames[s], note(st[ViaRouter]),
                            std::string(windowKindLabels[kind]) + " " + note(st[kind]),
                            fmt(st[ViaRouter].maxGapMs / st[kind].maxGapMs, 3), "<= 5 ms",
                            yes(st[ViaRouter].maxGapMs <= 5.0)});
        }
        // The router's teardown is bounded whatever the server does; a
        // communicator's destroy waits for what its connections wait for.
        const double async = st[DirectAsync].exitMs;
        // If the async client hit the cap, its true time is unknown but longer, so the ratio is an
        // upper limit: a router exit of 50 ms gives "< 0.005".
        rows.push_back({"4", std::string("close to exit, ms: ") + serverNames[s], exitText(st[ViaRouter].exitMs),
                        std::string(windowKindLabels[DirectSync]) + " " + exitText(st[DirectSync].exitMs) + ", " +
                            windowKindLabels[DirectAsync] + " " + exitText(async),
                        async < 0 ? "< " + fmt(st[ViaRouter].exitMs / exitCapMs, 3)
                                  : fmt(st[ViaRouter].exitMs / async, 3),
                        "<= 3000 ms", yes(st[ViaRouter].exitMs >= 0 && st[ViaRouter].exitMs <= 3000)});
    }
    if(options.smoke)
    {
        return;
    }

    // Only the router has a port to attack: the rows hold it to the bounds
    // other users must not push it past.
    const Stall attacked = windowRun(serverPort, ViaRouter, true);
    report(Attacked, ViaRouter, attacked);
    // With no second client to compare, the target takes its place in the ratio: a stall of 40 ms
    // gives 0.4.
    rows.push_back({"4", std::string("longest event-loop stall, ms: ") + serverNames[Attacked], note(attacked),
                    "target 100", fmt(attacked.maxGapMs / 100, 3), "<= 100 ms", yes(attacked.maxGapMs <= 100)});
    rows.push_back({"4", "close to exit, ms: router attacked", fmt(attacked.exitMs, 1), "target 3000",
                    fmt(attacked.exitMs / 3000, 3), "<= 3000 ms", yes(attacked.exitMs <= 3000)});
}
