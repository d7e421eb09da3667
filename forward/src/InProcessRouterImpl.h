#ifndef IN_PROCESS_ROUTER_IMPL_H
#define IN_PROCESS_ROUTER_IMPL_H

// What is behind the public InProcessRouter, whichever mapping spells its
// constructors' parameters: mapping/ defines those, InProcessRouter.cpp the rest.

#include <IceForward/InProcessRouter.h>
#include <RouterI.h>
#include <mapping/Mapping.h>

#include <Ice/Ice.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace IceForward
{

class IceThreads;

// What Ice::initialize(configFile) makes of a configuration file.
Ice::InitializationData fromConfigFile(const std::string& configFile);

// Hidden like every internal: the class it belongs to is exported.
class __attribute__((visibility("hidden"))) InProcessRouter::Impl
{
public:
    // args: the command line, whose Ice options are taken out; null: none.
    Impl(Ice::StringSeq* args, const Ice::InitializationData&, const Credentials&);

    // The same with argc and argv, as Ice::initialize takes them.
    static std::unique_ptr<Impl> make(int& argc, char* argv[], const Ice::InitializationData&, const Credentials&);

    // The destructor's teardown, also of a router another is moved onto:
    // nothing for an empty one or one torn down already. Throws nothing.
    static void end(std::unique_ptr<Impl>) noexcept;

    void teardown();
    bool tornDown();
    // Why teardown() may not run on the calling thread, empty if it may.
    std::string refusal() const;

    // For setOnewayFailureHandler(): router is the public object's, null
    // once it was moved from, which throws std::logic_error.
    static void setOnewayFailures(Impl* router, const OnewayFailuresPtr&);

    std::shared_ptr<IceThreads> iceThreads;
    Ice::CommunicatorPtr communicator;
    RouterIPtr router;

private:
    enum State
    {
        Installed,
        TearingDown,
        TornDown
    };

    void runSteps();
    // The calls still waiting for their replies are the mark of a program
    // that destroys what their callbacks report to (its window) before the
    // router: their callbacks may run after that.
    void warnOfOutstandingCalls() const;

    std::mutex _mutex;
    std::condition_variable _ended;
    State _state;
};

}

#endif
