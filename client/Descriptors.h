#ifndef DESCRIPTORS_H
#define DESCRIPTORS_H

// The descriptors the client starts with, before anything opens one (the
// router raises the soft limit to the hard one when it is made): network
// sockets it inherited closed, since whoever handed
// them over may keep a copy and use it in the client's name; everything
// else it inherited (a display socket passed by the desktop, say) kept,
// but not passed on to programs it starts.
void prepareDescriptors();

#endif
