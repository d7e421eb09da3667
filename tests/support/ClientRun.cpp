#include <ClientRun.h>
#include <Files.h>
#include <Threads.h>

#include <Client.h>

#include <Ice/Ice.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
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
// Counts the twoway invocations of the client's communicator and those
// answered, with a reply or a failure, and learns the communicator from the
// first; it keeps nothing else, so load tests can count on the heap.
class AnswerCount : public Ice::Instrumentation::CommunicatorObserver, public IceUtil::Mutex
{
public:
    // Made and answered so far.
    std::pair<size_t, size_t> twoways() const { return std::make_pair(_made.load(), _answered.load()); }

    Ice::CommunicatorPtr communicator() const
    {
        Lock lock(*this);
        return _communicator;
    }

    Ice::Instrumentation::InvocationObserverPtr getInvocationObserver(const Ice::ObjectPrx& prx, const std::string&,
                                                                       const Ice::Context&) override
    {
        {
            Lock lock(*this);
            if(!_communicator)
            {
                _communicator = prx->ice_getCommunicator().get();
            }
        }
        if(prx->ice_isOneway() || prx->ice_isBatchOneway() || prx->ice_isDatagram() || prx->ice_isBatchDatagram())
        {
            return 0;
        }
        ++_made;
        return new Answered(this);
    }
    Ice::Instrumentation::ObserverPtr getConnectionEstablishmentObserver(const Ice::EndpointPtr&,
                                                                         const std::string&) override
    {
        return 0;
    }
    Ice::Instrumentation::ObserverPtr getEndpointLookupObserver(const Ice::EndpointPtr&) override { return 0; }
    Ice::Instrumentation::ConnectionObserverPtr getConnectionObserver(
        const Ice::ConnectionInfoPtr&, const Ice::EndpointPtr&, Ice::Instrumentation::ConnectionState,
        const Ice::Instrumentation::ConnectionObserverPtr&) override
    {
        return 0;
    }
    Ice::Instrumentation::ThreadObserverPtr getThreadObserver(const std::string&, const std::string&,
                                                              Ice::Instrumentation::ThreadState,
                                                              const Ice::Instrumentation::ThreadObserverPtr&) override
    {
        return 0;
    }
    Ice::Instrumentation::DispatchObserverPtr getDispatchObserver(const Ice::Current&, Ice::Int) override
    {
        return 0;
    }
    void setObserverUpdater(const Ice::Instrumentation::ObserverUpdaterPtr&) override {}

private:
    // Detached once the invocation is over, retries included.
    class Answered : public Ice::Instrumentation::InvocationObserver
    {
    public:
        explicit Answered(const IceUtil::Handle<AnswerCount>& count) : _count(count) {}

        void attach() override {}
        void detach() override { ++_count->_answered; }
        void failed(const std::string&) override {}
        void retried() override {}
        void userException() override {}
        Ice::Instrumentation::RemoteObserverPtr getRemoteObserver(const Ice::ConnectionInfoPtr&,
                                                                  const Ice::EndpointPtr&, Ice::Int,
                                                                  Ice::Int) override
        {
            return 0;
        }
        Ice::Instrumentation::CollocatedObserverPtr getCollocatedObserver(const Ice::ObjectAdapterPtr&, Ice::Int,
                                                                          Ice::Int) override
        {
            return 0;
        }

    private:
        const IceUtil::Handle<AnswerCount> _count;
    };

    std::atomic<size_t> _made{0};
    std::atomic<size_t> _answered{0};
    // Not held: the communicator holds its observer, and lives as long as the run.
    Ice::Communicator* _communicator = nullptr;
};
typedef IceUtil::Handle<AnswerCount> AnswerCountPtr;

// The current run's.
AnswerCountPtr currentAnswers;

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
    run.workingDir = dir.path();
    BoxWatcher watcher(setup.dismissAfter);
    currentWatcher = &watcher;
    std::chrono::steady_clock::time_point closed;

    // Polled rather than posted once: a start-up box runs its own event loop,
    // and the driver must wait for the dialog, not run inside that box.
    // Login dialogs come first, each in an event loop of its own, and again
    // after a refusal, while the window is driven: watched all along.
    QTimer loginWatcher;
    QObject::connect(&loginWatcher, &QTimer::timeout, [&] {
        QDialog* login = findDialog("Log In");
        if(!login || login->property("handled").toBool())
        {
            return;
        }
        login->setProperty("handled", true);
        run.loginShown = true;
        ++run.logins;
        if(setup.login)
        {
            setup.login(login);
        }
        else
        {
            ADD_FAILURE() << "a login dialog showed";
            login->reject();
        }
    });
    loginWatcher.start(10);

    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if(findDialog("Log In"))
        {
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
        currentAnswers = new AnswerCount;
        run.status = runClient(argc, argv.data(), currentAnswers);
        currentAnswers = nullptr;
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
    loginWatcher.stop();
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

Ice::CommunicatorPtr
clientCommunicator()
{
    return currentAnswers ? currentAnswers->communicator() : nullptr;
}

bool
waitForReplies(std::chrono::milliseconds timeout)
{
    const bool settled = waitUntil([] {
        const std::pair<size_t, size_t> twoways = currentAnswers ? currentAnswers->twoways() : std::pair<size_t, size_t>(0, 0);
        return twoways.first > 0 && twoways.first == twoways.second;
    }, timeout);
    // The reply callback runs just after the middleware counts the call done.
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
