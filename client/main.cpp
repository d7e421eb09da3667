#include <Client.h>
#include <CommandLine.h>
#include <Descriptors.h>
#include <Identity.h>
#include <Translations.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace
{

QtMessageHandler qtHandler = nullptr;

// Qt ends the process with abort() when it cannot start, for instance with
// no display to connect to: say why and fail like any other start-up.
void
failStartup(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if(type != QtFatalMsg)
    {
        qtHandler(type, context, message);
        return;
    }
    fprintf(stderr, "hello_client: %s\n", message.toLocal8Bit().constData());
    _Exit(1);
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

    qtHandler = qInstallMessageHandler(failStartup);
    QApplication app(argc, argv);
    qInstallMessageHandler(qtHandler);
    setIdentity();
    Translations translations(Translations::besideProgram());

    if(std::optional<int> status = rejectUnknownArguments(argc, argv))
    {
        return *status;
    }
    return runClient(argc, argv);
}
