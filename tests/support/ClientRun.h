#ifndef CLIENT_RUN_H
#define CLIENT_RUN_H

// Runs the real start-up, runClient, in this process on the offscreen platform.

#include <Gui.h>

#include <Ice/Communicator.h>
#include <IceUtil/Exception.h>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

QT_BEGIN_NAMESPACE
class QDialog;
QT_END_NAMESPACE

struct ClientRun
{
    int status = -1;
    bool dialogShown = false;
    // The login dialog of a Glacier2 session showed.
    bool loginShown = false;
    // How many times it showed: again after each refusal.
    int logins = 0;
    std::vector<Box> boxes;
    int mostOpen = 0;
    // Threads started by the run and still there when runClient returned:
    // the middleware's and the router's are joined by the teardown.
    int threadsLeft = -1;
    // What the run wrote to stderr, the middleware's warnings included, when
    // captured; it is passed on to stderr as well.
    std::string errors;
    // From the moment the harness closed the dialog until runClient returned.
    std::chrono::milliseconds closeToExit{-1};
    // The scratch directory it ran in, removed since.
    std::string workingDir;
};

struct ClientSetup
{
    explicit ClientSetup(std::optional<std::string> c, std::function<void(QDialog*)> d = {}) :
        config(std::move(c)), drive(std::move(d))
    {
    }

    // Contents of "config" in a fresh working directory; none: no file at all.
    std::optional<std::string> config;
    // Puts more files into that directory before the run, e.g. certificates.
    std::function<void(const std::string& dir)> prepare;
    // Runs on the GUI thread once the dialog shows; the dialog is closed
    // afterwards if it is still open.
    std::function<void(QDialog*)> drive;
    // Runs on the GUI thread each time a login dialog shows, to fill it in
    // and close it; without it, a login dialog fails the test and is cancelled.
    std::function<void(QDialog*)> login;
    // How long each message box stays open before it is dismissed with Ok.
    std::chrono::milliseconds dismissAfter{0};
    std::vector<std::string> args;
    bool captureErrors = false;
};

// A run that does not end within the watchdog aborts the test program, so a
// hang fails the test instead of stalling the suite.
ClientRun runClientWith(const ClientSetup&, std::chrono::seconds watchdog = std::chrono::seconds(180));

// Message boxes opened so far in the current runClientWith.
size_t boxesSoFar();

// The text the middleware prints for an exception, as the boxes show it.
QString printed(const IceUtil::Exception&);

// Readable failure messages for texts.
void PrintTo(const QString&, std::ostream*);

// Config lines that make the client write its protocol trace to clientLog in
// its working directory.
extern const std::string traceToLog;
extern const char* const clientLog;

// The communicator of the client in the current run, once it has made a
// call; null before.
Ice::CommunicatorPtr clientCommunicator();

// Waits until every twoway request the client's middleware has made so far,
// to the router and from it, has been answered with a reply or a failure,
// then a moment more for the reply callback. False if they have not within
// the time-out, or if there were none.
bool waitForReplies(std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Clicks the dialog's button with this text; fails the test if there is none.
void click(QDialog*, const char* text);

// Login drives: type these into the login dialog and log in, or cancel it.
std::function<void(QDialog*)> logInAs(const std::string& user, const std::string& password);
std::function<void(QDialog*)> cancelLogin();

#endif
