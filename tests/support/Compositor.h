#ifndef COMPOSITOR_H
#define COMPOSITOR_H

// A Wayland desktop of the test's own: a weston with its own runtime
// directory and socket, so that many run at once, and what it says of its
// windows through its debug protocol.

#include <Child.h>
#include <Files.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// A mapped top-level window, as the compositor's scene graph has it.
struct Toplevel
{
    pid_t pid = 0;
    std::string title;
    std::string appId;
    // Where it is on the output, its decorations included.
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class Compositor
{
public:
    enum class Backend
    {
        // No output anyone sees and no seat: nothing can type or click.
        Headless,
        // Its output a window on an X server of its own, whose keyboard
        // and pointer (xdotool's) are its seat.
        X11
    };

    explicit Compositor(Backend);
    ~Compositor();

    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Why it did not start, for the test to skip with; empty once it runs.
    const std::string& whyNot() const { return _whyNot; }

    // The environment of a program on this desktop: the Wayland platform,
    // and none of the test's own display.
    std::map<std::string, std::string> session() const;

    // The mapped top-level windows now; none if it could not be asked.
    std::optional<std::vector<Toplevel>> toplevels();
    // Waits for a window of that process with this title to map.
    std::optional<Toplevel> waitForWindow(pid_t, const std::string& title,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // X11 only: types these keys (xdotool's names) into the seat: to the
    // window that has the compositor's keyboard focus, the last one mapped
    // unless it closed; false if xdotool failed.
    bool type(const std::string& keys);

    // Quits, as it does when the session ends: its exit status, or none if
    // it still ran after the time-out.
    std::optional<int> quit(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // X11 only: the X server's process, which outlives the session as a
    // screen would.
    pid_t xServer() const { return _x ? _x->pid() : 0; }

    // What it logged, for messages.
    std::string log() const;

private:
    bool startX();
    bool focusX();
    bool waitForSocket(std::chrono::milliseconds timeout);

    ScratchDir _runtimeDir;
    std::unique_ptr<Child> _x;
    std::string _display;
    std::unique_ptr<Child> _weston;
    std::string _whyNot;
};

#endif
