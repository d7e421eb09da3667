#include <HelloAsync.h>

namespace
{

// A failure while the call starts goes to the callback, never to the caller.
template<class Callback, class Begin>
void start(const Callback& cb, Begin begin)
{
    try
    {
        begin();
    }
    catch(const Ice::Exception& ex)
    {
        cb->ice_exception(ex);
    }
}

}

void
Demo::sayHello_async(const HelloPrx& hello, const AMI_Hello_sayHelloPtr& cb, Ice::Int number)
{
    start(cb, [&] {
        hello->begin_sayHello(number,
            newCallback_Hello_sayHello(cb, &AMI_Hello_sayHello::ice_response, &AMI_Hello_sayHello::ice_exception));
    });
}

void
Demo::shutdown_async(const HelloPrx& hello, const AMI_Hello_shutdownPtr& cb)
{
    start(cb, [&] {
        hello->begin_shutdown(
            newCallback_Hello_shutdown(cb, &AMI_Hello_shutdown::ice_response, &AMI_Hello_shutdown::ice_exception));
    });
}
