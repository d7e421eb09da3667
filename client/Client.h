#ifndef CLIENT_H
#define CLIENT_H

#include <Ice/Instrumentation.h>

// Start-up, event loop and teardown of the client. The caller has built the
// QApplication from the same argc/argv; the result is the exit status. An
// observer, if given, watches the communicator (the tests wait on it).
int runClient(int& argc, char* argv[],
              const Ice::Instrumentation::CommunicatorObserverPtr& observer = nullptr);

// On a platform that shows nothing (offscreen, minimal), the start-up's
// boxes are printed on stderr instead of waiting for an Ok nobody can give.
// The program's own main() asks for it; the window tests look at the boxes.
void printInvisibleBoxes();

#endif
