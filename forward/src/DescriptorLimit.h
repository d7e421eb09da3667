#ifndef DESCRIPTOR_LIMIT_H
#define DESCRIPTOR_LIMIT_H

namespace IceForward
{

// Raises the process's soft limit of descriptors to its hard one. Every
// connection another process opens to the adapter takes one of them until
// the door keeper has cut it, and Debian's soft limit of 1,024 is soon
// filled by a flood; Ice gives its listener up while none is left.
void raiseDescriptorLimit();

}

#endif
