#include <IceForward/Config.h>

namespace IceForward
{

const char*
version()
{
    return ICEFORWARD_VERSION;
}

}
