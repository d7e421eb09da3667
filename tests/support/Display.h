#ifndef DISPLAY_H
#define DISPLAY_H

// A shipped binary's windows in the real X display, found and driven with xdotool.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// The environment of a client in the real display rather than on the
// offscreen platform. The test display has no desktop bus: without disabling
// it, Qt's attempt to reach one leaks inside libdbus, which fails the
// instrumented runs.
extern const std::map<std::string, std::string> onTheDisplay;

// Why the real display can't be driven here (no X display, or no
// xdotool), for a test to skip with; empty when it can.
std::string whyNoRealDisplay();

// Runs xdotool and returns its output, or none if it failed or hung.
std::optional<std::string> xdotool(const std::vector<std::string>& args,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A property of a window as xprop prints it ("NAME(TYPE) = value", or "NAME:
// not found."), or none if xprop failed.
std::optional<std::string> xprop(const std::string& window, const std::string& property);

// The id of the first visible window of that process whose name matches.
std::optional<std::string> findWindow(pid_t pid, const std::string& name);

class Child;

// For a run that must end before any window of it shows: waits for its exit
// status, and gives up at once, stopping it, when a window of it shows (or
// after the time-out). window: set to the id of the window that showed.
std::optional<int> exitBeforeAnyWindow(Child& child, std::chrono::milliseconds timeout, std::string& window);

#endif
