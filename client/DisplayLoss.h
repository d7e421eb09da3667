#ifndef DISPLAY_LOSS_H
#define DISPLAY_LOSS_H

#include <functional>

// Qt's Wayland platform ends the process with status 1 the moment the
// compositor goes away, from whichever of its threads notices first: that is
// how a program's display ends when a Wayland session does, and the
// program's own ending, the router's teardown, would not run. Watched, the
// first thread to hear of it runs the ending set here instead, and ends the
// process with the status that returns; any other thread that hears of it
// waits for that. Nothing may show any more, and nothing of Qt's is
// destroyed: its connection is gone.

// Once the QApplication is made.
void watchForDisplayLoss();

// The ending the program takes from now on; none: status 1. It replaces
// the one set before, waiting for that one if it runs (and so for ever).
void setDisplayLossEnd(std::function<int()>);

#endif
