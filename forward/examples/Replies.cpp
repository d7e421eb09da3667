#include <InstrumentWindow.h>
#include <Replies.h>

Replies::Replies(InstrumentWindow* window) : _window(window)
{
}

void
Replies::post(Show show)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if(!_window)
    {
        return;
    }
    const bool wake = _posted.empty();
    _posted.push_back(std::move(show));
    if(wake)
    {
        // Queued: runs on the GUI thread; the window's destructor, which
        // closes this first, drops the call if it has not run by then.
        QMetaObject::invokeMethod(_window, "takeReplies", Qt::QueuedConnection);
    }
}

std::vector<Replies::Show>
Replies::take()
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<Show> posted;
    posted.swap(_posted);
    return posted;
}

void
Replies::close()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _window = nullptr;
    _posted.clear();
}
