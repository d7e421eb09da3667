#ifndef DEADLINE_H
#define DEADLINE_H

#include <IceUtil/Time.h>

namespace IceForward
{

// The end of the teardown's close bound, which its steps share: each gets
// what the ones before left of it.
class Deadline
{
public:
    // bound: from now; negative: no end.
    explicit Deadline(const IceUtil::Time& bound) :
        _bounded(bound >= IceUtil::Time()),
        _end(IceUtil::Time::now(IceUtil::Time::Monotonic) + bound)
    {
    }

    bool bounded() const { return _bounded; }
    bool passed() const { return _bounded && left() == IceUtil::Time(); }

    // What is left of the bound, never negative; negative when unbounded.
    IceUtil::Time left() const
    {
        if(!_bounded)
        {
            return IceUtil::Time::milliSeconds(-1);
        }
        const IceUtil::Time rest = _end - IceUtil::Time::now(IceUtil::Time::Monotonic);
        return rest > IceUtil::Time() ? rest : IceUtil::Time();
    }

private:
    const bool _bounded;
    const IceUtil::Time _end;
};

}

#endif
