#include <Client.h>
#include <CommandLine.h>
#include <Descriptors.h>
#include <DisplayLoss.h>
#include <Identity.h>
#include <Translations.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace
{

QtMessageHandler qtHandler = nullptr;
// What Qt says while it starts, held back: if it cannot start, one line of
// ours replaces it all.
std::vector<std::pair<QtMsgType, QString>> heldBack;

void
holdBack(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if(type != QtFatalMsg)
    {
        heldBack.emplace_back(type, message);
        return;
    }
    // Qt ends the process with abort() when it has no display to connect to,
    // with advice to reinstall that does not apply.
    fprintf(stderr, "hello_client: cannot open a display for the window (DISPLAY or WAYLAND_DISPLAY unset, "
                    "or the display refused the connection); on a machine without one, run it under xvfb-run\n");
    _Exit(1);
}

// Qt's note that it made a runtime directory of its own, as it does on every
// start without a login session (as root, say): nothing for the user to do.
bool
routine(const QString& message)
{
    return message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"));
}

void
passOnHeldBack()
{
    for(const auto& [type, message] : heldBack)
    {
        if(routine(message))
        {
            continue;
        }
        if(qtHandler)
        {
            qtHandler(type, QMessageLogContext(), message);
        }
        else
        {
            fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        }
    }
    heldBack.clear();
}

}

int
main(int argc, char* argv[])
{
    prepareDescriptors();
    if(std::optional<int> status = answerInformationalOptions(argc, argv))
    {
        return *status;
    }

    if(std::optional<int> status = rejectUnknownArguments(argc, argv))
    {
        return *status;
    }

    qtHandler = qInstallMessageHandler(holdBack);
    QApplication app(argc, argv);
    qInstallMessageHandler(qtHandler);
    passOnHeldBack();
    watchForDisplayLoss();
    setIdentity();
    Translations translations(Translations::besideProgram());
    printInvisibleBoxes();
    return runClient(argc, argv);
}
