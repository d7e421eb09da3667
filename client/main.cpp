#include <Client.h>

#include <QApplication>

int
main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral(HELLO_DESKTOP_ID));
    return runClient(argc, argv);
}
