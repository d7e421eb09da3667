#include <Compositor.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

const char* const socketName = "wayland-test";

bool
installed(const std::string& program)
{
    return system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Whether something listens on the Unix socket at path.
bool
listening(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if(path.size() >= sizeof(address.sun_path))
    {
        return false;
    }
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if(fd >= 0)
    {
        close(fd);
    }
    return connected;
}

// The views of the desktop's scene graph, as weston prints them:
//   View 0 (role xdg_toplevel, PID 123, surface ID 7, top-level window 'Title' of app.id, 0x5581...):
//           position: (580, 238) -> (833, 389)
// The title and the " of <app id>" are left out when the window has none.
std::vector<Toplevel>
parseSceneGraph(const std::string& graph)
{
    static const std::regex view(R"(^\s*View \d+ \(role xdg_toplevel, PID (\d+), surface ID \d+, )"
                                 R"(top-level window(?: '(.*?)')?(?: of (.*?))?, 0x[0-9a-f]+\):$)");
    static const std::regex position(R"(^\s*position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)$)");
    std::vector<Toplevel> found;
    const std::vector<std::string> all = lines(graph);
    for(size_t i = 0; i < all.size(); ++i)
    {
        std::smatch v;
        if(!std::regex_match(all[i], v, view))
        {
            continue;
        }
        Toplevel t;
        t.pid = static_cast<pid_t>(std::stoi(v[1].str()));
        t.title = v[2].str();
        t.appId = v[3].str();
        std::smatch p;
        if(i + 1 < all.size() && std::regex_match(all[i + 1], p, position))
        {
            t.x = std::stoi(p[1].str());
            t.y = std::stoi(p[2].str());
            t.width = std::stoi(p[3].str()) - t.x;
            t.height = std::stoi(p[4].str()) - t.y;
        }
        found.push_back(t);
    }
    return found;
}

}

Compositor::Compositor(Backend backend)
{
    for(const char* program : {"weston", "weston-debug"})
    {
        if(!installed(program))
        {
            _whyNot = std::string(program) + " is not installed (scripts/install-deps installs it)";
            return;
        }
    }
    std::vector<std::string> argv = {"weston", "--no-config", "--socket=" + std::string(socketName), "--idle-time=0",
                                     // The debug protocol, which tells of the windows.
                                     "--debug", "--log=" + _runtimeDir.path() + "/weston.log",
                                     // No GPU here: the CPU renders.
                                     "--use-pixman"};
    std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", _runtimeDir.path()}, {"WAYLAND_DISPLAY", ""},
                                              {"WAYLAND_SOCKET", ""}};
    if(backend == Backend::X11)
    {
        if(!installed("Xvfb") || !installed("xdotool"))
        {
            _whyNot = "Xvfb or xdotool is not installed (scripts/install-deps installs them)";
            return;
        }
        if(!startX())
        {
            return;
        }
        argv.insert(argv.end(), {"--backend=x11-backend.so", "--width=800", "--height=600"});
        env["DISPLAY"] = _display;
    }
    else
    {
        argv.insert(argv.end(), {"--backend=headless-backend.so", "--width=1024", "--height=768"});
        env["DISPLAY"] = "";
    }
    const std::string errors = _runtimeDir.path() + "/weston.stderr";
    _weston.reset(new Child(argv, errors, env));
    if(!waitForSocket(std::chrono::seconds(60)))
    {
        _whyNot = "weston did not start: " + readFile(errors) + log();
        _weston.reset();
        return;
    }
    if(backend == Backend::X11 && !focusX())
    {
        _whyNot = "the X server's focus could not be given to weston's window";
        _weston.reset();
    }
}

Compositor::~Compositor()
{
    _weston.reset();
    _x.reset();
}

bool
Compositor::startX()
{
    // A larger screen than the compositor's window, so that the pointer can
    // leave it; -displayfd picks a free display and tells which.
    _x.reset(new Child({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
                       _runtimeDir.path() + "/xvfb.stderr"));
    std::string number;
    if(!_x->readLine(number, std::chrono::seconds(60)) || number.empty())
    {
        _whyNot = "Xvfb did not start: " + readFile(_runtimeDir.path() + "/xvfb.stderr");
        _x.reset();
        return false;
    }
    _display = ":" + number;
    return true;
}

bool
Compositor::focusX()
{
    // Once, before any window of a client maps: weston's seat gets the keys
    // only while its window has the X server's focus, and a change of that
    // focus later may leave the seat's keyboard with no window.
    Child focus({"xdotool", "search", "--sync", "--onlyvisible", "--class", "Weston Compositor", "windowfocus",
                 "--sync", "%1"},
                "", {{"DISPLAY", _display}});
    return focus.wait(std::chrono::seconds(60)) && focus.exitCode() == 0;
}

bool
Compositor::waitForSocket(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string path = _runtimeDir.path() + "/" + socketName;
    while(!listening(path))
    {
        if(_weston->wait(std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() >= deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::map<std::string, std::string>
Compositor::session() const
{
    return {{"XDG_RUNTIME_DIR", _runtimeDir.path()}, {"WAYLAND_DISPLAY", socketName}, {"QT_QPA_PLATFORM", "wayland"},
            {"DISPLAY", ""}, {"WAYLAND_SOCKET", ""}};
}

std::optional<std::vector<Toplevel>>
Compositor::toplevels()
{
    if(!_weston)
    {
        return std::nullopt;
    }
    Child ask({"weston-debug", "scene-graph"}, "", session());
    if(!ask.wait(std::chrono::seconds(30)) || ask.exitCode() != 0)
    {
        return std::nullopt;
    }
    return parseSceneGraph(ask.output());
}

std::optional<Toplevel>
Compositor::waitForWindow(pid_t pid, const std::string& title, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do
    {
        if(std::optional<std::vector<Toplevel>> all = toplevels())
        {
            for(const Toplevel& t : *all)
            {
                if(t.pid == pid && t.title == title)
                {
                    return t;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while(std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

bool
Compositor::type(const std::string& keys)
{
    if(_display.empty())
    {
        return false;
    }
    Child key({"xdotool", "key", "--clearmodifiers", keys}, "", {{"DISPLAY", _display}});
    return key.wait(std::chrono::seconds(60)) && key.exitCode() == 0;
}

std::optional<int>
Compositor::quit(std::chrono::milliseconds timeout)
{
    if(!_weston)
    {
        return std::nullopt;
    }
    kill(_weston->pid(), SIGTERM);
    if(!_weston->wait(timeout))
    {
        return std::nullopt;
    }
    return _weston->exitCode();
}

std::string
Compositor::log() const
{
    return readFile(_runtimeDir.path() + "/weston.log");
}
