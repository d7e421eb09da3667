#include <Gui.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <map>
#include <sstream>
#include <stdexcept>


bool
waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds returns true without
    // processing an event, and one met during the last round still counts.
    while(!pred())
    {
        if(clock.elapsed() > timeout.count())
        {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

void
pump(std::chrono::milliseconds duration)
{
    // The condition never holds, so this ends by the time-out, and the false it returns means
    // nothing here.
    waitUntil([] { return false; }, duration);
}

QDialog*
findHelloDialog()
{
    return findDialog("Hello World Client");
}

QDialog*
findDialog(const QString& title)
{
    for(QWidget* w : QApplication::topLevelWidgets())
    {
        QDialog* dlg = qobject_cast<QDialog*>(w);
        if(dlg && dlg->isVisible() && dlg->windowTitle() == title)
        {
            return dlg;
        }
    }
    return nullptr;
}

QString
shownText(const QString& text)
{
    QString shown;
    for(int i = 0; i < text.size(); ++i)
    {
        // "&x" underlines x; "&&" shows one "&".
        if(text[i] == u'&' && i + 1 < text.size())
        {
            // Skips the marker and takes the next character as it is: "A&&B" gives "A&B" and
            // "&Quit" gives "Quit". A lone "&" at the end is kept.
            ++i;
        }
        shown += text[i];
    }
    return shown;
}

QPushButton*
findButton(QDialog* dlg, const QString& text)
{
    for(QPushButton* b : dlg->findChildren<QPushButton*>())
    {
        if(shownText(b->text()) == text)
        {
            return b;
        }
    }
    return nullptr;
}

BoxWatcher::BoxWatcher(std::chrono::milliseconds dismissAfter) :
    _dismissAfter(dismissAfter)
{
    // A box whose event loop ends at once, as when the application quits,
    // is shown and gone between two polls: its show event still comes here.
    qApp->installEventFilter(this);
    connect(&_timer, &QTimer::timeout, this, &BoxWatcher::poll);
    _timer.start(10);
}

BoxWatcher::~BoxWatcher()
{
    qApp->removeEventFilter(this);
}

bool
BoxWatcher::eventFilter(QObject* watched, QEvent* event)
{
    QMessageBox* box = event->type() == QEvent::Show ? qobject_cast<QMessageBox*>(watched) : nullptr;
    if(box)
    {
        QStringList buttons;
        for(QAbstractButton* b : box->buttons())
        {
            buttons << b->text();
        }
        boxes.push_back(Box{box->windowTitle(), box->text(), buttons});
        int open = 0;
        for(QWidget* w : QApplication::topLevelWidgets())
        {
            open += qobject_cast<QMessageBox*>(w) && w->isVisible();
        }
        mostOpen = std::max(mostOpen, open);
    }
    return false;
}

void
BoxWatcher::poll()
{
    for(QWidget* w : QApplication::topLevelWidgets())
    {
        QMessageBox* box = qobject_cast<QMessageBox*>(w);
        if(!box || !box->isVisible())
        {
            continue;
        }
        // Age is polls times the 10 ms interval: with 0 the first poll dismisses the box (10 > 0),
        // with 50 the sixth (60 > 50).
        if(++_ages[box] * 10 > _dismissAfter.count())
        {
            // Forgotten before the click, so that a later box at the same address starts from
            // zero.
            _ages.erase(box);
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->accept();
        }
    }
}
