#ifndef GUI_H
#define GUI_H

// Driving the real window from a test, on the GUI thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

QT_BEGIN_NAMESPACE
class QDialog;
class QPushButton;
QT_END_NAMESPACE

// Runs the event loop until pred() holds; false after the time-out.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs the event loop for the given time.
void pump(std::chrono::milliseconds);

// The shown "Hello World Client" dialog, or null.
QDialog* findHelloDialog();
// The shown dialog with this title, or null.
QDialog* findDialog(const QString& title);
// The button that shows this text (its mnemonic's "&" aside), or null.
QPushButton* findButton(QDialog*, const QString& text);
// A button's or label's text as shown: without the "&" that marks its mnemonic.
QString shownText(const QString&);

struct Box
{
    QString title;
    QString text;
    QStringList buttons; // as shown, mnemonics' "&" included
};

// Records every message box that opens, even one that closes at once, and
// dismisses it with Ok.
class BoxWatcher : public QObject
{
public:
    explicit BoxWatcher(std::chrono::milliseconds dismissAfter = std::chrono::milliseconds(0));
    ~BoxWatcher() override;

    std::vector<Box> boxes;
    // How many boxes were open at once, at the most.
    int mostOpen = 0;

protected:
    bool eventFilter(QObject*, QEvent*) override;

private:
    void poll();

    QTimer _timer;
    std::chrono::milliseconds _dismissAfter;
    std::map<QObject*, int> _ages; // polls each open box has been seen
};

#endif
