#ifndef LOGIN_DLG_H
#define LOGIN_DLG_H

#include <QDialog>

#include <string>

QT_BEGIN_NAMESPACE
class QLabel;
class QLineEdit;
class QPushButton;
QT_END_NAMESPACE

// Asks for the user name and password of the session with a Glacier2
// router, before the client's window opens.
class LoginDlg : public QDialog
{
    Q_OBJECT

public:
    // Where the session is opened: the router's instance name (may be
    // empty), its host and port, and its proxy as the user configured it,
    // which the dialog shows as the tooltip of the first two.
    LoginDlg(const QString& instance, const QString& address, const QString& proxy, const QString& user,
             QWidget* parent = nullptr);

    // Why the last credentials were refused, shown above the fields.
    void setRefusal(const QString&);

    QString user() const;
    // The password typed, handed over once: the field is emptied.
    std::string takePassword();

private slots:
    void updateOk();

private:
    QLabel* _refusal;
    QLineEdit* _user;
    QLineEdit* _password;
    QPushButton* _ok;
};

#endif
