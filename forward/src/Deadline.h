#ifndef DEADLINE_H
#define DEADLINE_H

#include <chrono>

namespace IceForward
{

// The end of the teardown's close bound, which its steps share: each gets
// what the ones before left of it.
class Deadline
{
public:
    typedef std::chrono::steady_clock Clock;

    // bound: from now; negative: no end.
    explicit Deadline(Clock::duration bound) :
        _bounded(bound >= Clock::duration::zero()),
        _end(Clock::now() + bound)
    {
    }

    bool bounded() const { return _bounded; }
    bool passed() const { return _bounded && left() == Clock::duration::zero(); }

    // What is left of the bound, never negative; negative when unbounded.
    Clock::duration left() const
    {
        if(!_bounded)
        {
            return std::chrono::milliseconds(-1);
        }
        const Clock::duration rest = _end - Clock::now();
        return rest > Clock::duration::zero() ? rest : Clock::duration::zero();
    }

private:
    const bool _bounded;
    const Clock::time_point _end;
};

}

#endif
