#ifndef INSTRUMENT_I_H
#define INSTRUMENT_I_H

#include <Instrument.h>

#include <atomic>
#include <chrono>

// An instrument of three channels, each a slow wave around the level.
class InstrumentI : public Lab::Instrument
{
public:
    InstrumentI();

    double read(int channel, const Ice::Current&) override;
    void ping(const Ice::Current&) override;
    void setLevel(double level, const Ice::Current&) override;

    int pings() const { return _pings; }

private:
    const std::chrono::steady_clock::time_point _start;
    std::atomic<double> _level;
    std::atomic<int> _pings;
};

#endif
