#ifndef BENCH_CLIENTS_H
#define BENCH_CLIENTS_H

// The clients compared in items 1-3: direct, through the in-process router
// and through glacier2router (buffered or not).

#include <Glacier2/Router.h>
#include <Hello.h>

#include <IceForward/InProcessRouter.h>

#include <memory>

enum Kind
{
    Direct,
    Router,
    Glacier2Buffered,
    Glacier2Unbuffered
};
extern const char* const kindNames[];

// One client on its own communicator; glacierPort is used only by the
// Glacier2 kinds.
class Client
{
public:
    Client(Kind kind, int serverPort, int glacierPort);
    ~Client();

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Demo::HelloPrx twoway;
    Demo::HelloPrx oneway;

private:
    Ice::CommunicatorPtr _communicator;
    std::unique_ptr<IceForward::InProcessRouter> _router;
    Glacier2::RouterPrx _glacier;
};

#endif
