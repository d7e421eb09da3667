#include <Translations.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

Translations::Translations(const QString& directory, const QStringList& languages) :
    _program(new QTranslator),
    _qt(new QTranslator),
    _programLoaded(false),
    _qtLoaded(false)
{
    // The first language the program has a translation for; each tried as
    // it is, then without its country (de_AT, then de). Qt's own texts only
    // in that language: one the program does not speak stays English
    // throughout, and with fr:de no French button mixes into a German window.
    for(const QString& language : languages)
    {
        if(_program->load(QLocale(language), QStringLiteral("hello_client"), QStringLiteral("_"), directory))
        {
            break;
        }
    }
    // The C library's messages too, which the middleware's failures quote
    // (strerror): LANGUAGE, which it reads at each message, is made the
    // language found, or English, for as long as this lives.
    _previousLanguage = qEnvironmentVariable("LANGUAGE");
    _languageWasSet = qEnvironmentVariableIsSet("LANGUAGE");
    qputenv("LANGUAGE", _program->isEmpty() ? QByteArray("en") : _program->language().toLatin1());
    if(_program->isEmpty())
    {
        return;
    }
    _programLoaded = QCoreApplication::installTranslator(_program.get());
    if(_qt->load(QLocale(_program->language()), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    {
        _qtLoaded = QCoreApplication::installTranslator(_qt.get());
    }
}

Translations::~Translations()
{
    if(_qtLoaded)
    {
        QCoreApplication::removeTranslator(_qt.get());
    }
    if(_programLoaded)
    {
        QCoreApplication::removeTranslator(_program.get());
    }
    if(_languageWasSet)
    {
        qputenv("LANGUAGE", _previousLanguage.toLocal8Bit());
    }
    else
    {
        qunsetenv("LANGUAGE");
    }
}

QString
Translations::besideProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/" HELLO_TRANSLATIONS_FROM_BIN);
}
