#ifndef CLIENT_H
#define CLIENT_H

// Start-up, event loop and teardown of the client. The caller has built the
// QApplication from the same argc/argv; the result is the exit status.
int runClient(int& argc, char* argv[]);

#endif
