// The oscilloscope's drawing surface on the main window (PaintBox1): it shows the engine's pictures,
// hands the mouse over the traces to the engine and carries the time scroll bar (ScrollBar1). The
// engine draws only when a picture is about to be shown, once for all the requests since the last.
#pragma once

#include "scope/ScopeCanvas.h"

#include <QPointer>
#include <QWidget>

class QScrollBar;

class ScopePaintBox : public QWidget, public ScopeCanvas {
    Q_OBJECT
public:
    explicit ScopePaintBox(QWidget* parent = nullptr);

    // The engine it shows (nullptr: none) and the scroll bar whose moves reach the engine.
    void SetEngine(Toscilloscope* engine);
    void SetScrollBar(QScrollBar* bar);

    QSize CanvasSize() const override { return size(); }
    void CanvasRepaint() override { update(); }
    int ScrollPosition() const override;
    void SetScrollPosition(int position) override;
    void SetScrollEnabled(bool enabled) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Toscilloscope* engine_ = nullptr;
    QPointer<QScrollBar> bar_;
    int position_ = kScopeScrollMax;  // without a bar
};
