#ifndef LOCAL_PEER_H
#define LOCAL_PEER_H

#include <string>

namespace IceForward
{

// Whether the other end of a TCP connection on this machine is a socket that
// this process holds. The connection is named as our end sees it: the peer's
// address and port, then our own. False whenever it can't be established.
bool peerIsThisProcess(const std::string& peerAddress, int peerPort, const std::string& localAddress,
                       int localPort);

}

#endif
