// Prints the text on the display's clipboard, for the tests that copy a
// window's text as a user would.

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

int
main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    // Asked once the connection to the display is up.
    QTimer::singleShot(0, [] {
        fputs(QGuiApplication::clipboard()->text().toUtf8().constData(), stdout);
        QCoreApplication::quit();
    });
    return QGuiApplication::exec();
}
