/*
 * Runs the client inside the test process and gathers what a test checks: exit status, threads
 * left over, error text and the boxes seen. runClientWith sets up the scratch directory, the box
 * watcher and a timer that drives the dialog, then blocks in runClient while a watchdog thread
 * limits the time. Small helpers for clicking, printing and reserving a port follow.
 */
#include <ClientRun.h>

#include <Client.h>

#include <QDialog>
#include <QPushButton>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Points at a local of runClientWith, so it is set only during a run and cleared before that local
// goes.
BoxWatcher* currentWatcher = nullptr;

// Counts this process's threads, one directory entry each. An error ends the loop early instead of
// throwing.
size_t
threadCount()
{
    size_t n = 0;
    std::error_code ignored;
    for(std::filesystem::directory_iterator p("/proc/self/task", ignored), end; p != end; p.increment(ignored))
    {
        ++n;
    }
    return n;
}

// Aborts the whole process if it still exists after the limit, since a blocked runClient could not
// be made to return.
class Watchdog
{
public:
    explicit Watchdog(std::chrono::seconds limit) :
        _thread([this, limit] {
            std::unique_lock<std::mutex> lock(_mutex);
            // Testing _finished as well as the signal covers a destructor that ran before this
            // wait began.
            if(!_done.wait_for(lock, limit, [this] { return _finished; }))
            {
                std::cerr << "runClient did not return within " << limit.count() << " s" << std::endl;
                std::abort();
            }
        })
    {
    }

    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _finished = true;
        }
        _done.notify_all();
        _thread.join();
    }

private:
    std::mutex _mutex;
    std::condition_variable _done;
    bool _finished = false;
    // Declared last so that the mutex, condition and flag exist before the thread that uses them
    // starts.
    std::thread _thread;
};

// Sends fd 2 to a file for as long as it lives.
class ErrorCapture
{
public:
    explicit ErrorCapture(const std::string& path) : _path(path)
    {
        // Text buffered so far belongs to the old stderr, so it is flushed before the descriptor
        // changes.
        std::cerr.flush();
        fflush(stderr);
        _saved = dup(2);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }

    std::string finish()
    {
        std::cerr.flush();
        fflush(stderr);
        dup2(_saved, 2);
        close(_saved);
        std::ifstream in(_path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The captured text is repeated on the real stderr, so the test log still has it.
        std::cerr << text;
        return text;
    }

private:
    std::string _path;
    int _saved;
};

}

ClientRun
runClientWith(const ClientSetup& setup, std::chrono::seconds watchdog)
{
    ScratchDir dir;
    if(setup.config)
    {
        dir.write("config", *setup.config);
    }
    dir.enter();

    ClientRun run;
    BoxWatcher watcher(setup.dismissAfter);
    currentWatcher = &watcher;

    // Polled rather than posted once: a start-up box runs its own event loop,
    // and the driver must wait for the dialog, not run inside that box.
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QDialog* dlg = findHelloDialog();
        if(!dlg || run.dialogShown)
        {
            return;
        }
        run.dialogShown = true;
        // Stopped before driving, as drive may run an event loop in which the timer would fire
        // again.
        driver.stop();
        if(setup.drive)
        {
            setup.drive(dlg);
        }
        // Looked up afresh, because drive may already have closed the dialog.
        if(findHelloDialog())
        {
            findHelloDialog()->close();
        }
    });
    driver.start(10);

    std::vector<std::string> args = setup.args;
    args.insert(args.begin(), "hello_client");
    std::vector<char*> argv;
    for(std::string& a : args)
    {
        // These point into the strings of args, which must stay unchanged until runClient returns.
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    // The closing null is not counted: one argument gives argc 2 and three entries in argv.
    int argc = static_cast<int>(args.size());

    {
        std::optional<ErrorCapture> capture;
        if(setup.captureErrors)
        {
            capture.emplace(dir.path() + "/stderr");
        }
        Watchdog guard(watchdog);
        // Counted with the watchdog running: its thread, and one a sanitizer
        // starts with the first thread, are there on both sides.
        const size_t before = threadCount();
        run.status = runClient(argc, argv.data());
        // Converted before subtracting, so going from 3 threads to 2 gives -1 and does not wrap
        // around.
        run.threadsLeft = static_cast<int>(threadCount()) - static_cast<int>(before);
        if(capture)
        {
            run.errors = capture->finish();
        }
    }
    driver.stop();
    currentWatcher = nullptr;
    run.boxes = watcher.boxes;
    run.mostOpen = watcher.mostOpen;
    return run;
}

size_t
boxesSoFar()
{
    return currentWatcher ? currentWatcher->boxes.size() : 0;
}

QString
printed(const IceUtil::Exception& ex)
{
    std::ostringstream os;
    os << ex;
    return QString::fromLocal8Bit(os.str().c_str());
}

void
PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

void
click(QDialog* dlg, const char* text)
{
    QPushButton* button = findButton(dlg, text);
    // A failed assertion leaves only this function; the calling test goes on.
    ASSERT_NE(nullptr, button) << "no button " << text;
    button->click();
}

// Binds a loopback port but never listens on it, so connections are refused while no one else can
// take the port. Port 0 lets the system choose, and getsockname reads back the choice.
RefusingPort::RefusingPort()
{
    _fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if(_fd < 0 || bind(_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
       getsockname(_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
        throw std::runtime_error("cannot reserve a port");
    }
    _port = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort()
{
    close(_fd);
}
