// What the oscilloscope engine needs of the surface it draws on: its size, a repaint, and the
// horizontal scroll bar (0..10000). The main window's paint box implements it; tests and the
// benchmark use the memory canvas below. The engine never touches a widget.
#pragma once

#include <QSize>

class Toscilloscope;

inline constexpr int kScopeScrollMin = 0;
inline constexpr int kScopeScrollMax = 10000;

class ScopeCanvas {
public:
    virtual ~ScopeCanvas() = default;
    // The whole surface: the trace area and the 16-pixel status line under it.
    virtual QSize CanvasSize() const = 0;
    // The pictures changed: paint them soon (repeated requests may be merged into one paint).
    virtual void CanvasRepaint() = 0;
    virtual int ScrollPosition() const = 0;
    // Moves the bar. A change of position reaches the engine's ScrollBarChange just as a move by
    // the user does (the engine marks its own moves).
    virtual void SetScrollPosition(int position) = 0;
    virtual void SetScrollEnabled(bool enabled) = 0;
};

// A canvas without a screen: the scroll bar is a number, repaints are counted.
class MemoryCanvas : public ScopeCanvas {
public:
    explicit MemoryCanvas(QSize size = QSize(600, 316)) : size_(size) {}

    // The engine whose ScrollBarChange follows each change of position.
    void Attach(Toscilloscope* engine) { engine_ = engine; }
    void Resize(QSize size) { size_ = size; }
    // A move by the user.
    void UserScroll(int position) { SetScrollPosition(position); }

    QSize CanvasSize() const override { return size_; }
    void CanvasRepaint() override { ++repaints; }
    int ScrollPosition() const override { return position_; }
    void SetScrollPosition(int position) override;
    void SetScrollEnabled(bool enabled) override { scrollEnabled = enabled; }

    int repaints = 0;
    bool scrollEnabled = true;

private:
    QSize size_;
    int position_ = kScopeScrollMax;
    Toscilloscope* engine_ = nullptr;
};
