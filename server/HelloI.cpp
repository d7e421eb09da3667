/*
 * Prints a line for each call; shutdown also stops the communicator, which lets main's
 * waitForShutdown return.
 */
#include <HelloI.h>

#include <Ice/Ice.h>

#include <iostream>

void
HelloI::sayHello(Ice::Int, const Ice::Current&)
{
    std::cout << "Hello World!" << std::endl;
}

void
HelloI::shutdown(const Ice::Current& current)
{
    std::cout << "Shutting down..." << std::endl;
    current.adapter->getCommunicator()->shutdown();
}
