#include <ClientRun.h>
#include <Threads.h>

#include <Client.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace
{

BoxWatcher* currentWatcher = nullptr;

class Watchdog
{
public:
    explicit Watchdog(std::chrono::seconds limit) :
        _thread([this, limit] {
            std::unique_lock<std::mutex> lock(_mutex);
            if(!_done.wait_for(lock, limit, [this] { return _finished; }))
            {
                // The test's failures so far are still in our buffer.
                std::cout.flush();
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
    std::thread _thread;
};

// Sends fd 2 to a file for as long as it lives.
class ErrorCapture
{
public:
    explicit ErrorCapture(const std::string& path) : _path(path)
    {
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
        const std::string text = readFile(_path);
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
    if(setup.prepare)
    {
        setup.prepare(dir.path());
    }
    dir.enter();

    ClientRun run;
    BoxWatcher watcher(setup.dismissAfter);
    currentWatcher = &watcher;
    std::chrono::steady_clock::time_point closed;

    // Polled rather than posted once: a start-up box runs its own event loop,
    // and the driver must wait for the dialog, not run inside that box.
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        // The login dialog comes first, in an event loop of its own.
        if(QDialog* login = findDialog("Log In"); login && !run.loginShown)
        {
            run.loginShown = true;
            if(setup.login)
            {
                setup.login(login);
            }
            else
            {
                ADD_FAILURE() << "a login dialog showed";
                login->reject();
            }
            return;
        }
        QDialog* dlg = findHelloDialog();
        if(!dlg || run.dialogShown)
        {
            return;
        }
        run.dialogShown = true;
        driver.stop();
        if(setup.drive)
        {
            // Nothing may escape into Qt's event dispatch.
            try
            {
                setup.drive(dlg);
            }
            catch(const std::exception& ex)
            {
                ADD_FAILURE() << "the test's driving threw: " << ex.what();
            }
        }
        closed = std::chrono::steady_clock::now();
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
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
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
        const std::set<pid_t> before = tasks();
        run.status = runClient(argc, argv.data(), setup.observer);
        const auto ended = std::chrono::steady_clock::now();
        if(run.dialogShown)
        {
            run.closeToExit = std::chrono::duration_cast<std::chrono::milliseconds>(ended - closed);
        }
        // Threads of Qt's own may end meanwhile, so count only new ones.
        run.threadsLeft = 0;
        for(pid_t tid : tasks())
        {
            run.threadsLeft += before.count(tid) == 0;
        }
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

const char* const clientLog = "client.log";
const std::string traceToLog = std::string("Ice.Trace.Protocol=1\nIce.LogFile=") + clientLog + "\n";

namespace
{

// Twoway requests sent and replies received, in the trace so far.
std::pair<size_t, size_t>
tracedTwoways()
{
    static const std::string requestId = "request id = ";
    std::ifstream in(clientLog);
    size_t sent = 0, received = 0;
    bool sending = false;
    for(std::string line; std::getline(in, line);)
    {
        if(line.compare(0, 3, "-- ") == 0)
        {
            sending = line.find("Protocol: sending request") != std::string::npos;
            received += line.find("Protocol: received reply") != std::string::npos;
        }
        else if(sending && line.find(requestId) != std::string::npos)
        {
            // Oneways go with request id 0.
            sent += std::stoul(line.substr(line.find(requestId) + requestId.size())) != 0;
        }
    }
    return std::make_pair(sent, received);
}

}

bool
waitForReplies(std::chrono::milliseconds timeout)
{
    const bool settled = waitUntil([] {
        const std::pair<size_t, size_t> t = tracedTwoways();
        return t.first > 0 && t.first == t.second;
    }, timeout);
    pump(std::chrono::milliseconds(200));
    return settled;
}

std::function<void(QDialog*)>
logInAs(const std::string& user, const std::string& password)
{
    return [user, password](QDialog* dlg) {
        QLineEdit* userField = dlg->findChild<QLineEdit*>("user");
        QLineEdit* passwordField = dlg->findChild<QLineEdit*>("password");
        ASSERT_TRUE(userField && passwordField) << "no user or password field";
        userField->setText(QString::fromStdString(user));
        passwordField->setText(QString::fromStdString(password));
        click(dlg, "Log In");
    };
}

std::function<void(QDialog*)>
cancelLogin()
{
    return [](QDialog* dlg) { click(dlg, "Cancel"); };
}

void
click(QDialog* dlg, const char* text)
{
    QPushButton* button = findButton(dlg, text);
    ASSERT_NE(nullptr, button) << "no button " << text;
    button->click();
}
