#include <LoginDlg.h>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

LoginDlg::LoginDlg(const QString& instance, const QString& address, const QString& proxy, const QString& user,
                   QWidget* parent) :
    QDialog(parent)
{
    // People know a server by its host and port; the whole proxy is there
    // for who looks closer.
    QLabel* where = new QLabel(instance.isEmpty()
                                   ? tr("Log in to the Glacier2 router at %1").arg(address)
                                   : tr("Log in to the Glacier2 router at %1 (%2)").arg(address, instance));
    where->setObjectName(QStringLiteral("where"));
    where->setWordWrap(true);
    where->setToolTip(proxy);

    _refusal = new QLabel;
    _refusal->setObjectName(QStringLiteral("refusal"));
    _refusal->setWordWrap(true);
    _refusal->hide();

    _user = new QLineEdit(user);
    _user->setObjectName(QStringLiteral("user"));
    _password = new QLineEdit;
    _password->setObjectName(QStringLiteral("password"));
    _password->setEchoMode(QLineEdit::Password);

    QFormLayout* fields = new QFormLayout;
    fields->addRow(tr("&User name:"), _user);
    fields->addRow(tr("&Password:"), _password);

    QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    _ok = buttons->button(QDialogButtonBox::Ok);
    _ok->setText(tr("&Log In"));

    QVBoxLayout* layout = new QVBoxLayout;
    layout->addWidget(where);
    layout->addWidget(_refusal);
    layout->addLayout(fields);
    layout->addWidget(buttons);
    setLayout(layout);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(_user, &QLineEdit::textChanged, this, &LoginDlg::updateOk);
    updateOk();

    setWindowTitle(tr("Log In"));
    // With the name given, the password is what is left to type.
    if(!user.isEmpty())
    {
        _password->setFocus();
    }
}

void
LoginDlg::setRefusal(const QString& refusal)
{
    _refusal->setText(refusal);
    _refusal->show();
    _password->setFocus();
}

QString
LoginDlg::user() const
{
    return _user->text();
}

std::string
LoginDlg::takePassword()
{
    // The length is in bytes, not characters: "é" gives 2. This array is the sole owner of its
    // data, so fill() overwrites that buffer and not a copy.
    QByteArray utf8 = _password->text().toUtf8();
    std::string password(utf8.constData(), static_cast<size_t>(utf8.size()));
    utf8.fill('\0');
    _password->clear();
    return password;
}

void
LoginDlg::updateOk()
{
    // Only the name is required; an empty password can be submitted.
    _ok->setEnabled(!_user->text().isEmpty());
}
