// A pie: a filled sector from 0 degrees (three o'clock, counter-clockwise) to the angle set, drawn
// inside a circle outline. Used by the test modes for the position sensor.
#pragma once

#include <QWidget>

class TPieWidget : public QWidget {
    Q_OBJECT
public:
    explicit TPieWidget(QWidget* parent = nullptr) : QWidget(parent) {}

    // The end of the sector in whole degrees; repaints when it changes.
    void SetAngle(int degrees);
    int Angle() const { return angle_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int angle_ = 0;
};
