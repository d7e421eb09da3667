#include <Child.h>
#include <Display.h>

#include <cstdlib>

// English, whatever the user running the tests speaks; Qt takes LANGUAGE
// before the locale.
const std::map<std::string, std::string> onTheDisplay = {{"QT_QPA_PLATFORM", ""},
                                                         {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                                         {"LC_ALL", "C.UTF-8"},
                                                         {"LANGUAGE", ""}};

std::string
whyNoRealDisplay()
{
    const char* display = getenv("DISPLAY");
    if(!display || !*display)
    {
        return "no X display (scripts/test runs this under xvfb-run)";
    }
    if(system("command -v xdotool >/dev/null 2>&1") != 0)
    {
        return "xdotool is not installed (scripts/install-deps installs it)";
    }
    if(system("command -v xprop >/dev/null 2>&1") != 0)
    {
        return "xprop is not installed (scripts/install-deps installs it)";
    }
    return std::string();
}

std::optional<std::string>
xdotool(const std::vector<std::string>& args, std::chrono::milliseconds timeout)
{
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child tool(argv);
    if(!tool.wait(timeout) || tool.exitCode() != 0)
    {
        return std::nullopt;
    }
    return tool.output();
}

std::optional<std::string>
xprop(const std::string& window, const std::string& property)
{
    // In the C locale, so that it escapes any other than ASCII the same way everywhere.
    Child tool({"xprop", "-id", window, property}, "", {{"LC_ALL", "C"}});
    if(!tool.wait(std::chrono::seconds(60)) || tool.exitCode() != 0)
    {
        return std::nullopt;
    }
    return tool.output();
}

std::optional<std::string>
findWindow(pid_t pid, const std::string& name)
{
    // Without --all, xdotool takes any window that meets either condition.
    std::optional<std::string> ids =
        xdotool({"search", "--sync", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", name});
    if(!ids || ids->empty())
    {
        return std::nullopt;
    }
    return ids->substr(0, ids->find('\n'));
}

std::optional<int>
exitBeforeAnyWindow(Child& child, std::chrono::milliseconds timeout, std::string& window)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while(std::chrono::steady_clock::now() < deadline)
    {
        if(child.wait(std::chrono::milliseconds(100)))
        {
            return child.exitCode();
        }
        std::optional<std::string> ids = xdotool({"search", "--onlyvisible", "--pid", std::to_string(child.pid())});
        if(ids && !ids->empty())
        {
            window = ids->substr(0, ids->find('\n'));
            child.stop();
            return std::nullopt;
        }
    }
    return std::nullopt;
}
