#include <DisplayLoss.h>

#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include <unistd.h>

namespace
{

QtMessageHandler passedOnTo = nullptr;
std::mutex endMutex;
std::function<int()> programEnd; // guarded by endMutex
std::atomic<bool> lost{false};

// Qt's words as it gives up the connection, just before it calls _exit(1).
bool
tellsOfLoss(QtMsgType type, const QString& message)
{
    return type == QtWarningMsg && message.startsWith(QLatin1String("The Wayland connection "));
}

void
passOn(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if(passedOnTo)
    {
        passedOnTo(type, context, message);
    }
    else
    {
        fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
}

[[noreturn]] void
endProgram()
{
    // Held until the process ends: whoever sets another ending waits.
    endMutex.lock();
    const int status = programEnd ? programEnd() : 1;
    fflush(stdout);
    fflush(stderr);
    // No destructor of Qt's may run: each would talk to the compositor.
    _exit(status);
}

void
hear(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if(!tellsOfLoss(type, message))
    {
        passOn(type, context, message);
        return;
    }
    if(lost.exchange(true))
    {
        // Another thread ends the program; returning would let Qt cut it short.
        for(;;)
        {
            pause();
        }
    }
    passOn(type, context, message);
    endProgram();
}

}

void
watchForDisplayLoss()
{
    passedOnTo = qInstallMessageHandler(hear);
}

void
setDisplayLossEnd(std::function<int()> end)
{
    std::lock_guard<std::mutex> lock(endMutex);
    programEnd = std::move(end);
}
