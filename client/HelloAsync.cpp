/*
 * Turns the begin_/end_ calls into callback objects: each function wraps its callback's two
 * operations in a generated callback and lets start() launch the call. The overloads without a
 * context pass Ice::noExplicitContext on.
 */
#include <HelloAsync.h>

namespace
{

// A failure while the call starts goes to the callback, never to the caller.
template<class Callback, class Begin>
bool start(const Callback& cb, Begin begin)
{
    try
    {
        return begin()->sentSynchronously();
    }
    catch(const Ice::Exception& ex)
    {
        // Runs on the calling thread before start() returns, so the caller must not hold a lock
        // that ice_exception takes.
        cb->ice_exception(ex);
        return false;
    }
}

}

bool
Demo::sayHello_async(const HelloPrx& hello, const AMI_Hello_sayHelloPtr& cb, Ice::Int number)
{
    return sayHello_async(hello, cb, number, Ice::noExplicitContext);
}

bool
Demo::sayHello_async(const HelloPrx& hello, const AMI_Hello_sayHelloPtr& cb, Ice::Int number,
                     const Ice::Context& context)
{
    // Capturing by reference is sound because start() runs the lambda before it returns and does
    // not keep it.
    return start(cb, [&] {
        return hello->begin_sayHello(number, context,
            newCallback_Hello_sayHello(cb, &AMI_Hello_sayHello::ice_response, &AMI_Hello_sayHello::ice_exception));
    });
}

bool
Demo::shutdown_async(const HelloPrx& hello, const AMI_Hello_shutdownPtr& cb)
{
    return shutdown_async(hello, cb, Ice::noExplicitContext);
}

bool
Demo::shutdown_async(const HelloPrx& hello, const AMI_Hello_shutdownPtr& cb, const Ice::Context& context)
{
    return start(cb, [&] {
        return hello->begin_shutdown(context,
            newCallback_Hello_shutdown(cb, &AMI_Hello_shutdown::ice_response, &AMI_Hello_shutdown::ice_exception));
    });
}
