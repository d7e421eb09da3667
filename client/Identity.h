#ifndef IDENTITY_H
#define IDENTITY_H

// Who the program is to the desktop: its names, version, organisation, the
// menu entry it belongs to and its icon. Once the QApplication exists, before
// any window.
void setIdentity();

#endif
