// The start logo: shown while the core starts, then it shows the main window and closes. Shown
// again later as the About box.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

namespace Ui {
class TFormStartLogo;
}
class QLabel;

class TFormStartLogo : public QWidget {
    Q_OBJECT
public:
    // Creation runs the start-up: the logo, the core start-up, the main window.
    explicit TFormStartLogo(QWidget* parent = nullptr);
    ~TFormStartLogo() override;

    bool StartUpSucceeded() const { return startedUp_; }
    Ui::TFormStartLogo* ui() const { return ui_.get(); }

    // Shrinks the label's font until its text leaves at least its left offset free on the right.
    static void FitLabel(QLabel* label, int clientWidth);

protected:
    void paintEvent(QPaintEvent* event) override;      // FormPaint
    void mousePressEvent(QMouseEvent* event) override;  // FormClick
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();

    std::unique_ptr<Ui::TFormStartLogo> ui_;
    QImage picture_;
    bool startedUp_ = false;
};

extern TFormStartLogo* FormStartLogo;
