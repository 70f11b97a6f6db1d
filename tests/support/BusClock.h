// The oscilloscope's clock running on the simulated bus's time: records written one main-timer
// tick after another lie the tick's interval apart, however fast the test runs.
#pragma once

#include "scope/Oscilloscope.h"
#include "support/SimDriver.h"

#include <string>

class BusClock : public ScopeClock {
public:
    explicit BusClock(QDate date = QDate(2024, 3, 7), int startMs = 10 * 3600 * 1000) : date_(date), startMs_(startMs) {}
    ScopeTime Now() const override { return ScopeTime{date_, startMs_ + std::stoi(SimDriver::Sim("time"))}; }

private:
    QDate date_;
    int startMs_;
};
