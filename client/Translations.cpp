/*
 * Loads two translators and installs each one found, recording success separately so that either
 * can be absent. The application object must exist first and outlive this one.
 */
#include <Translations.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

Translations::Translations(const QString& directory, const QLocale& locale) :
    _program(new QTranslator),
    _qt(new QTranslator),
    _programLoaded(false),
    _qtLoaded(false)
{
    // Each tries the locale's languages in the user's order of preference,
    // e.g. de_AT, then de.
    if(_program->load(locale, QStringLiteral("hello_client"), QStringLiteral("_"), directory))
    {
        _programLoaded = QCoreApplication::installTranslator(_program.get());
    }
    // Qt searches the translator installed last first, so this one is asked before the program's.
    if(_qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    {
        _qtLoaded = QCoreApplication::installTranslator(_qt.get());
    }
}

Translations::~Translations()
{
    // The translators are members, so they still exist while they are removed here, in reverse
    // order of installation.
    if(_qtLoaded)
    {
        QCoreApplication::removeTranslator(_qt.get());
    }
    if(_programLoaded)
    {
        QCoreApplication::removeTranslator(_program.get());
    }
}

QString
Translations::besideProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/" HELLO_TRANSLATIONS_FROM_BIN);
}
