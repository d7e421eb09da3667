#ifndef CLIENT_H
#define CLIENT_H

#include <Ice/Instrumentation.h>

// Start-up, event loop and teardown of the client. The caller has built the
// QApplication from the same argc/argv; the result is the exit status.
// observer: the communicator's, if any (tests watch the invocations).
int runClient(int& argc, char* argv[], const Ice::Instrumentation::CommunicatorObserverPtr& observer = nullptr);

#endif
