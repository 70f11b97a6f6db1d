// Setting a drive's clock (or any element that holds a device date-time word): the date and the
// time chosen go to the element in one SDO write. The opener sets ClockElement and ClockValue
// before showing the window; the write goes to the node of the moment the window was shown, and
// only while that node's element at ClockElement is still the one it was.
#pragma once

#include "common/DateTime.h"

#include <QDialog>
#include <cstdint>
#include <memory>

namespace Ui {
class TFormDataTime;
}
class QTimer;

class TFormDataTime : public QDialog {
    Q_OBJECT
public:
    explicit TFormDataTime(QWidget* parent = nullptr);
    ~TFormDataTime() override;

    Ui::TFormDataTime* ui() const { return ui_.get(); }

    // Set by the opener.
    TDateTime ClockValue = 0;
    int32_t ClockElement = -1;

    void Button1Click();  // "Ок"
    void Button2Click();  // "Отмена"
    void Button3Click();  // "Уст. текущую"

    // Ms an accepted write is followed before its outcome counts as lost.
    static constexpr int kFollowMs = 10000;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FollowWrite();

    std::unique_ptr<Ui::TFormDataTime> ui_;
    int node_ = -1;
    int32_t key_ = -1;  // index << 8 | subindex of the element when shown
    // The write sent last, followed until it is done.
    QTimer* follow_ = nullptr;
    int followNode_ = -1;
    int32_t followElement_ = -1;
    int followTicks_ = 0;
};

extern TFormDataTime* FormDataTime;
