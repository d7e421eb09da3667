#ifndef UNREAD_H
#define UNREAD_H

// What became of the bytes a connection to the router sent: acknowledged by
// the kernel, read by the middleware, until the door keeper cut it.

#include <chrono>
#include <string>

struct SentBytes
{
    long acknowledged = 0; // the most the kernel had acknowledged while the connection was up
    bool read = false;     // the adapter's side took some of them out of its socket
    bool open = true;      // still open when the bound ended
    std::chrono::steady_clock::duration openFor{};
};

// Connects a socket of this process to the router's port (one the
// middleware never reports opening, so refused once the wait for the report
// ends), sends data at once and watches both its end and the adapter's,
// which this process holds too, until the connection is cut or bound ends.
SentBytes sendUnreported(int port, const std::string& data, std::chrono::seconds bound);

#endif
