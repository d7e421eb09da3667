#include <Identity.h>

#include <QApplication>
#include <QIcon>

void
setIdentity()
{
    // The package's name, as the launcher's configuration directory has it.
    QCoreApplication::setApplicationName(QStringLiteral(HELLO_PACKAGE));
    QCoreApplication::setApplicationVersion(QStringLiteral(HELLO_VERSION));
    QCoreApplication::setOrganizationDomain(QStringLiteral("example.org"));
    // What accessibility tools and window titles call the program.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Hello World Client"));
    // Wayland's app id and the menu entry, and so the icon, the windows belong to.
    QGuiApplication::setDesktopFileName(QStringLiteral(HELLO_DESKTOP_ID));
    // The icon theme's, installed with the menu entry; the same picture from
    // the binary when it is not installed (or run from the build tree).
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(HELLO_DESKTOP_ID),
                                                 QIcon(QStringLiteral(":/icons/" HELLO_DESKTOP_ID ".svg"))));
}
