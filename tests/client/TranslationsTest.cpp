// The program's texts in the user's language: the dialog, its boxes and the
// login dialog, with the translators the program installs for the locale.

#include <ClientRun.h>
#include <LoginDlg.h>
#include <RecordingServer.h>
#include <Translations.h>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace
{

struct Language
{
    const char* name;
    QStringList languages; // the user's, in the order of preference
    // As shown, without the mnemonics' "&".
    std::vector<QString> buttons; // Hello, Send Oneway, Shutdown
    QString error;                // the title of a failure's box
    QString serverError;          // its first line for a server's user exception, at %1
    QString invalidConfiguration; // the title of the box of a config without Hello.Proxy
    QString configSentence;       // how the box of a missing config explains it
    QString ok;                   // Qt's own text on the boxes' button
    QString logIn;                // the login dialog's title and its button
    QString cancel;               // Qt's own text on the login dialog's other button
    std::vector<QString> labels;  // the login dialog's: where, the user name, the password
};

const Language german = {"German",
                         {"de-DE"},
                         {"Hallo", "Einweg senden", "Herunterfahren"},
                         "Fehler",
                         "Der Server unter %1 hat mit dem Fehler Test::Boom geantwortet.",
                         "ungültige Konfiguration",
                         "Der Client liest seine Konfiguration",
                         "OK",
                         "Anmelden",
                         "Abbrechen",
                         {"Am Glacier2-Router unter 127.0.0.1:4063 (DemoGlacier2) anmelden", "Benutzername:", "Passwort:"}};

const Language english = {"English",
                          {"en-US"},
                          {"Hello", "Send Oneway", "Shutdown"},
                          "Error",
                          "The server at %1 answered with the error Test::Boom.",
                          "invalid configuration",
                          "The client reads its configuration",
                          "OK",
                          "Log In",
                          "Cancel",
                          {"Log in to the Glacier2 router at 127.0.0.1:4063 (DemoGlacier2)", "User name:", "Password:"}};

Language
as(const Language& texts, const char* name, QStringList languages)
{
    Language l = texts;
    l.name = name;
    l.languages = std::move(languages);
    return l;
}

// Each window in one language: the program's, or English throughout where
// it has none, Qt's own buttons included (Qt has French and Japanese).
const Language languages[] = {
    german,
    // A country without a translation of its own takes its language's.
    as(german, "AustrianGerman", {"de-AT"}),
    english,
    as(english, "French", {"fr-FR"}),
    as(english, "Japanese", {"ja-JP"}),
    // The first language with a translation, for Qt's texts too.
    as(german, "FrenchThenGerman", {"fr", "de"}),
    as(english, "C", {"C"}),
};

void
PrintTo(const Language& l, std::ostream* os)
{
    *os << l.name;
}

// The user's locale for the test's length, and the translators the program
// installs for it, as its main() does.
class InLanguage
{
public:
    explicit InLanguage(const QStringList& languages) : _previous(QLocale())
    {
        QLocale::setDefault(QLocale(languages.front()));
        _translations.reset(new Translations(QStringLiteral(HELLO_BUILT_TRANSLATIONS), languages));
    }

    ~InLanguage()
    {
        _translations.reset();
        QLocale::setDefault(_previous);
    }

private:
    QLocale _previous;
    std::unique_ptr<Translations> _translations;
};

class Translated : public ::testing::TestWithParam<Language>
{
protected:
    InLanguage _language{GetParam().languages};
};

std::vector<QString>
buttonsOf(QDialog* dlg)
{
    std::vector<QString> texts;
    for(int i = 0; i < dlg->layout()->count(); ++i)
    {
        if(QPushButton* b = qobject_cast<QPushButton*>(dlg->layout()->itemAt(i)->widget()))
        {
            texts.push_back(shownText(b->text()));
        }
    }
    return texts;
}

}

TEST_P(Translated, DialogAndItsBox)
{
    const Language& l = GetParam();
    RecordingServer server;
    server.setReply(RecordingServer::UserException);
    std::vector<QString> buttons;
    ClientRun run = runClientWith(ClientSetup("Hello.Proxy=" + server.proxy() + "\n", [&](QDialog* dlg) {
        buttons = buttonsOf(dlg);
        const std::string hello = l.buttons[0].toStdString();
        click(dlg, hello.c_str());
        ASSERT_TRUE(server.waitFor(1));
        ASSERT_TRUE(waitForReplies());
        click(dlg, hello.c_str());
    }));
    EXPECT_TRUE(run.dialogShown);
    EXPECT_EQ(l.buttons, buttons);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ(l.error, run.boxes[0].title);
    EXPECT_EQ(QStringList{l.ok}, run.boxes[0].buttons);
    const QString sentence = l.serverError.arg("127.0.0.1:" + QString::number(server.port()));
    EXPECT_TRUE(run.boxes[0].text.startsWith(sentence + "\n\n")) << run.boxes[0].text.toStdString();
}

TEST_P(Translated, StartUpBoxes)
{
    const Language& l = GetParam();
    const struct
    {
        std::optional<std::string> config;
        QString title;
        QString sentence;
    } startUps[] = {
        {std::nullopt, l.error, l.configSentence}, // no config: the middleware's failure to read it
        {std::string(), l.invalidConfiguration, QString()} // no Hello.Proxy
    };
    for(const auto& s : startUps)
    {
        ClientRun run = runClientWith(ClientSetup(s.config));
        EXPECT_FALSE(run.dialogShown);
        ASSERT_EQ(1u, run.boxes.size());
        EXPECT_EQ(s.title, run.boxes[0].title);
        EXPECT_TRUE(run.boxes[0].text.contains(s.sentence)) << run.boxes[0].text.toStdString();
        EXPECT_EQ(QStringList{l.ok}, run.boxes[0].buttons);
        EXPECT_EQ(1, run.status);
    }
}

TEST_P(Translated, LoginDialog)
{
    const Language& l = GetParam();
    const QString proxy = QStringLiteral("DemoGlacier2/router -t -e 1.1:tcp -h 127.0.0.1 -p 4063 -t 60000");
    LoginDlg login(QStringLiteral("DemoGlacier2"), QStringLiteral("127.0.0.1:4063"), proxy, QString());
    EXPECT_EQ(l.logIn, login.windowTitle());
    // The router by its host and port, the whole proxy for who looks closer.
    QLabel* where = login.findChild<QLabel*>(QStringLiteral("where"));
    ASSERT_NE(nullptr, where);
    EXPECT_EQ(proxy, where->toolTip());

    std::vector<QString> labels;
    for(QLabel* label : login.findChildren<QLabel*>())
    {
        // The refusal shows only when there is one.
        if(!label->isHidden())
        {
            labels.push_back(shownText(label->text()));
        }
    }
    EXPECT_EQ(l.labels, labels);

    QDialogButtonBox* buttons = login.findChild<QDialogButtonBox*>();
    ASSERT_NE(nullptr, buttons);
    EXPECT_EQ(l.logIn, shownText(buttons->button(QDialogButtonBox::Ok)->text()));
    EXPECT_EQ(l.cancel, shownText(buttons->button(QDialogButtonBox::Cancel)->text()));
}

INSTANTIATE_TEST_SUITE_P(Languages, Translated, ::testing::ValuesIn(languages),
                         [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.name); });
