// Linked into every program of the ThreadSanitizer build only.
//
// libIce is not instrumented, so ThreadSanitizer cannot see the atomic
// decrement in IceUtil::Shared::__decRef and reports every object released
// on another thread than its last user as a race with its own delete. These
// definitions, the same as libIce's (an atomic count, delete at zero unless
// NoDelete), interpose libIce's exported ones, so the count is instrumented
// and real races stay visible instead of being suppressed wholesale.

#include <IceUtil/Shared.h>

void
IceUtil::Shared::__incRef()
{
    ++_ref;
}

void
IceUtil::Shared::__decRef()
{
    if(--_ref == 0 && !(_flags & NoDelete))
    {
        delete this;
    }
}

int
IceUtil::Shared::__getRef() const
{
    return _ref;
}

void
IceUtil::Shared::__setNoDelete(bool b)
{
    _flags = b ? (_flags | NoDelete) : (_flags & ~NoDelete);
}
