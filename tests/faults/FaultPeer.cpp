// A Hello server in a process of its own that never answers, for tests that
// kill it with calls outstanding. Prints "ready: <port>", then
// "received: <n>" whenever more requests have arrived.

#include <RecordingServer.h>

#include <iostream>

int
main()
{
    RecordingServer server;
    server.setReply(RecordingServer::Never);
    std::cout << "ready: " << server.port() << std::endl;
    size_t reported = 0;
    while(true)
    {
        server.waitFor(reported + 1, std::chrono::milliseconds(200));
        size_t n = server.count();
        if(n != reported)
        {
            reported = n;
            std::cout << "received: " << n << std::endl;
        }
    }
}
