#ifndef HELLO_ASYNC_H
#define HELLO_ASYNC_H

// Callback-style asynchronous invocation of Demo::Hello, built on the
// begin_/end_ mapping that the translator generates.

#include <Hello.h>

namespace Demo
{

class AMI_Hello_sayHello : public virtual IceUtil::Shared
{
public:
    virtual void ice_response() = 0;
    virtual void ice_exception(const Ice::Exception&) = 0;
};
typedef IceUtil::Handle<AMI_Hello_sayHello> AMI_Hello_sayHelloPtr;

class AMI_Hello_shutdown : public virtual IceUtil::Shared
{
public:
    virtual void ice_response() = 0;
    virtual void ice_exception(const Ice::Exception&) = 0;
};
typedef IceUtil::Handle<AMI_Hello_shutdown> AMI_Hello_shutdownPtr;

// Each starts the call and returns at once. Exactly one of the callback's
// operations then runs, once, on a middleware thread; a failure while the
// call starts reaches ice_exception as well.
void sayHello_async(const HelloPrx&, const AMI_Hello_sayHelloPtr&, Ice::Int number);
void shutdown_async(const HelloPrx&, const AMI_Hello_shutdownPtr&);

}

#endif
