#include <IceForward/Upstream.h>

#include <cstring>

namespace IceForward
{

void
wipe(std::string& text)
{
    if(!text.empty())
    {
        // Unlike a plain memset, not dropped for a buffer about to be freed.
        explicit_bzero(&text[0], text.size());
    }
    text.clear();
    text.shrink_to_fit();
}

}
