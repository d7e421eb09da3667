#include <Defaults.h>
#include <IceForward/InProcessRouter.h>
#include <RouterI.h>

#include <Ice/Ice.h>

#include <functional>
#include <iostream>
#include <memory>

namespace IceForward
{

namespace
{

// How long the exit waits for a server to take part in closing a connection
// before it drops it: the configuration's close time-out, else its endpoint
// time-out. Without either, Ice would wait 60 s, far longer than a user
// waits for a closed window to go.
IceUtil::Time
closeTimeout(const Ice::PropertiesPtr& properties)
{
    const char* const bounds[] = {"Ice.Override.CloseTimeout", "Ice.Override.Timeout", "Ice.Default.Timeout"};
    for(const char* key : bounds)
    {
        if(!properties->getProperty(key).empty())
        {
            return IceUtil::Time::milliSeconds(properties->getPropertyAsInt(key));
        }
    }
    return IceUtil::Time::milliSeconds(1000);
}

}

InProcessRouter::InProcessRouter(int& argc, char* argv[], const Ice::InitializationData& initData,
                                 const CredentialsProviderPtr& credentials) :
    _tornDown(false)
{
    install(initData, &argc, argv, credentials);
}

InProcessRouter::InProcessRouter(const Ice::InitializationData& initData, const CredentialsProviderPtr& credentials) :
    _tornDown(false)
{
    install(initData, nullptr, nullptr, credentials);
}

void
InProcessRouter::install(const Ice::InitializationData& initData, int* argc, char* argv[],
                         const CredentialsProviderPtr& credentials)
{
    // The command line's Ice.* settings are read first, so that the
    // defaults hold for them too.
    Ice::InitializationData data = initData;
    Ice::StringSeq none;
    data.properties = argc ? Ice::createProperties(*argc, argv, initData.properties)
                           : Ice::createProperties(none, initData.properties);
    setRouterDefaults(data.properties, std::cerr);
    // Only an observer given here hears of the connections the communicator opens.
    AdmissionPtr admission = new Admission(initData.observer);
    data.observer = admission->observer();
    _communicator = argc ? Ice::initialize(*argc, argv, data) : Ice::initialize(data);
    try
    {
        _router = new RouterI(_communicator, credentials, admission);
    }
    catch(...)
    {
        try
        {
            _communicator->destroy();
        }
        catch(const Ice::Exception&)
        {
            // The failure being reported is the one that matters.
        }
        throw;
    }
}

InProcessRouter::~InProcessRouter()
{
    try
    {
        teardown();
    }
    catch(const IceUtil::Exception&)
    {
        // Nobody is left to tell.
    }
}

UpstreamLogin
InProcessRouter::upstreamLogin() const
{
    return _router->upstreamLogin();
}

Ice::RouterPrx
InProcessRouter::upstream() const
{
    return _router->upstream();
}

void
InProcessRouter::teardown()
{
    if(_tornDown)
    {
        return;
    }
    _tornDown = true;

    std::unique_ptr<IceUtil::Exception> failure;
    auto step = [&failure](const std::function<void()>& run) {
        try
        {
            run();
        }
        catch(const IceUtil::Exception& ex)
        {
            if(!failure)
            {
                failure.reset(ex.ice_clone());
            }
        }
    };

    // The worker may be blocked in a send, to a server that never accepts
    // the connection or never reads. The communicator's destroy aborts that
    // send and waits for every routed call to be answered, which the stopped
    // worker does for the calls it will not forward; only then is the worker
    // waited for.
    step([this] { _router->shutdown(closeTimeout(_communicator->getProperties())); });
    step([this] { _communicator->destroy(); });
    step([this] { _router->destroy(); });

    if(failure)
    {
        failure->ice_throw();
    }
}

}
