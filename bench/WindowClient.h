#ifndef BENCH_WINDOW_CLIENT_H
#define BENCH_WINDOW_CLIENT_H

// Item 4's clients: the real dialog through the router, the real dialog
// without it (its ticker's oneway is synchronous), and the real dialog
// without it whose ticker's oneway is asynchronous too.

#include <Hello.h>
#include <Ice/Ice.h>

#include <QtGlobal>

#include <chrono>
#include <memory>

QT_BEGIN_NAMESPACE
class QDialog;
QT_END_NAMESPACE

namespace IceForward
{
class InProcessRouter;
}

enum WindowKind
{
    ViaRouter,
    DirectSync,
    DirectAsync
};
const int windowKinds = 3;
extern const char* const windowKindNames[];  // for logs and options: "router", "direct", "async"
extern const char* const windowKindLabels[]; // for the table

// The client's communicator, its Hello proxy and its dialog (not shown yet).
class WindowClient
{
public:
    WindowClient(WindowKind kind, int serverPort);
    ~WindowClient();

    WindowClient(const WindowClient&) = delete;
    WindowClient& operator=(const WindowClient&) = delete;

    // The router's teardown or the communicator's destroy, in ms; once.
    // A destroy that has not returned after the cap is left to finish on a
    // thread of its own, with the dialog its calls answer into: the result
    // is then negative.
    double exit(std::chrono::milliseconds cap = std::chrono::milliseconds(10000));

    Ice::CommunicatorPtr communicator;
    Demo::HelloPrx hello;
    std::unique_ptr<QDialog> dialog;

private:
    std::unique_ptr<IceForward::InProcessRouter> _router;
    bool _exited = false;
};

#endif
