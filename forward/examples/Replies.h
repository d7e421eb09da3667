#ifndef REPLIES_H
#define REPLIES_H

#include <functional>
#include <mutex>
#include <vector>

class InstrumentWindow;

// The replies' outcomes on their way from Ice's threads to the window on the
// GUI thread. The reply callbacks hold it, and may run after the window has
// gone: once the window's destructor has closed it, what they hand over is
// dropped. A mutex of its own orders the hand-over, where a functor posted
// to Qt's event loop would be ordered by a lock inside Qt alone.
class Replies
{
public:
    using Show = std::function<void(InstrumentWindow*)>;

    explicit Replies(InstrumentWindow* window);

    // Any thread: show is run on the window, on the GUI thread, unless the
    // window has gone by then.
    void post(Show show);

    // On the GUI thread, from the window's takeReplies(): what was posted
    // since the last call.
    std::vector<Show> take();

    // The window's destructor: nothing more reaches it.
    void close();

private:
    std::mutex _mutex;
    InstrumentWindow* _window; // null once closed
    std::vector<Show> _posted;
};

#endif
