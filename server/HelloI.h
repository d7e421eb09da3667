/*
 * The servant behind Demo::Hello, holding no state between calls.
 */
#ifndef HELLO_I_H
#define HELLO_I_H

#include <Hello.h>

class HelloI : public Demo::Hello
{
public:
    void sayHello(Ice::Int number, const Ice::Current&) override;
    void shutdown(const Ice::Current&) override;
};

#endif
