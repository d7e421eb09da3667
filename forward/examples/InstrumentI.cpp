#include <InstrumentI.h>

#include <cmath>
#include <iostream>
#include <string>

InstrumentI::InstrumentI() : _start(std::chrono::steady_clock::now()), _level(50), _pings(0)
{
}

double
InstrumentI::read(int channel, const Ice::Current&)
{
    if(channel < 0 || channel >= Lab::channelCount)
    {
        throw Lab::OutOfRange("no channel " + std::to_string(channel));
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - _start;
    return _level + 10 * std::sin(elapsed.count() + channel);
}

void
InstrumentI::ping(const Ice::Current&)
{
    ++_pings;
    std::cout << "ping " << _pings << std::endl;
}

void
InstrumentI::setLevel(double level, const Ice::Current&)
{
    if(!(level >= 0 && level <= 100))
    {
        throw Lab::OutOfRange("the level is 0 to 100, not " + std::to_string(level));
    }
    _level = level;
}
