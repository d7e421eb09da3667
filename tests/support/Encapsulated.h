#ifndef ENCAPSULATED_H
#define ENCAPSULATED_H

// Parameters as a generated proxy encodes them: the values in one
// encapsulation of the current encoding; none gives the empty one.

#include <Ice/OutputStream.h>

#include <vector>

template<class... Values>
std::vector<Ice::Byte>
encapsulated(const Values&... values)
{
    Ice::OutputStream out;
    out.startEncapsulation();
    (out.write(values), ...);
    out.endEncapsulation();
    std::vector<Ice::Byte> bytes;
    out.finished(bytes);
    return bytes;
}

#endif
