#ifndef NET_H
#define NET_H

// Plain sockets on 127.0.0.1 for peers the middleware must not provide.

#include <vector>

#include <netinet/in.h>

sockaddr_in loopbackAddress(int port = 0);

// A listening socket on 127.0.0.1 on a free port.
int listenLoopback(int backlog);
// The local port of a socket.
int portOf(int fd);

// A port on 127.0.0.1 where nothing listens: connecting is refused.
int refusedPort();

// A listener on 127.0.0.1 whose accept queue is full: a connect never completes.
class BlackHole
{
public:
    BlackHole();
    ~BlackHole();
    int port() const { return _port; }

private:
    int _listener;
    std::vector<int> _fillers;
    int _port;
};

#endif
