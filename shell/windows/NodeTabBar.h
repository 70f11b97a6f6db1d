// The main window's node tabs: a tab bar that paints each device's colour bar and the alarm mark of
// nodes with an active emergency over the tabs (the marks follow the device list, tab i = entry i).
#pragma once

#include <QTabBar>
#include <array>
#include <cstdint>

class TNodeTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit TNodeTabBar(QWidget* parent = nullptr);

    // One byte per node 0..127; repaints when a mark appears or goes.
    void SetAlarms(const uint8_t alarm[128]);
    const std::array<uint8_t, 128>& Alarms() const { return alarm_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<uint8_t, 128> alarm_{};
};
