#ifndef TRANSLATIONS_H
#define TRANSLATIONS_H

#include <QLocale>
#include <QString>
#include <QStringList>

#include <memory>

QT_BEGIN_NAMESPACE
class QTranslator;
QT_END_NAMESPACE

// The program's texts and Qt's own (the boxes' buttons, for instance) in the
// first language of a locale the program has a translation for, installed on
// the application for as long as this lives. Without one, everything keeps
// the source texts, English, Qt's included. The C library's messages follow
// (LANGUAGE).
class Translations
{
public:
    // directory: where the program's hello_client_<language>.qm are;
    // languages: the user's, in the order of preference.
    explicit Translations(const QString& directory, const QStringList& languages = QLocale().uiLanguages());
    ~Translations();

    Translations(const Translations&) = delete;
    Translations& operator=(const Translations&) = delete;

    // Where the program's translations are installed, relative to its
    // executable; the build tree has them at the same place.
    static QString besideProgram();

private:
    std::unique_ptr<QTranslator> _program;
    std::unique_ptr<QTranslator> _qt;
    bool _programLoaded;
    bool _qtLoaded;
    QString _previousLanguage;
    bool _languageWasSet;
};

#endif
