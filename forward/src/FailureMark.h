#ifndef FAILURE_MARK_H
#define FAILURE_MARK_H

#include <Ice/Ice.h>

#include <memory>
#include <string>

namespace IceForward
{

// The one line the router adds to the text of a failure it words itself:
// it names the failure a direct call would have had, its type and fields,
// so that the caller's side can rebuild it from the text alone, however
// long after. It reads, e.g.,
//     [relayed by IceForward: Ice::ConnectionRefusedException file@0+19 line=2110 error=111]
// a text field standing where it stands in the text above it (offset and
// length), or quoted if it is not there. Only the router makes one: every
// text it passes on from a server has its marks neutralized first
// (unmarked()), and a routed caller reaches its servers through it alone.

// text, then original's mark.
std::string marked(const std::string& text, const Ice::Exception& original);

// text with each mark's opening reworded, so that nothing in it is taken for one.
std::string unmarked(const std::string& text);

// The failure a marked text stands for, rebuilt; null for any other
// failure, and for a mark that is not whole or names a type it does not know.
std::unique_ptr<Ice::Exception> originalOf(const Ice::Exception& ex);

}

#endif
