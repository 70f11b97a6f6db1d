/*
 * Lets the user pick a date and time and sends them to a node as one clock word. Showing the
 * window fixes the target node and the key of its element; Button1Click checks that key again,
 * offers the write and starts a timer. The window then closes, while FollowWrite goes on polling
 * until the write is done, fails or runs out of time.
 */
#include "service/windows/UnitDataSet.h"

#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NodeOd.h"
#include "canopen/SdoSteps.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/windows/FormTexts.h"
#include "service/DeviceClock.h"
#include "ui_UnitDataSet.h"

#include <QKeyEvent>
#include <QTimer>

TFormDataTime* FormDataTime = nullptr;

namespace {

constexpr int kFollowStepMs = 50;

int32_t KeyOf(int node, int32_t element)
{
    // The range test comes first because node indexes CO_OD. The key joins both numbers: index
    // 0x2010 and subindex 3 give 0x201003. Without a ready dictionary or such an element the
    // result is -1.
    if (node < 0 || node >= kNodeCount || CO_OD[node].ready != 1) return -1;
    const TOdElement* e = CO_OD[node].ElementAt(element);
    return e ? (e->index << 8 | e->subindex) : -1;
}

}  // namespace

TFormDataTime::TFormDataTime(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), ui_(std::make_unique<Ui::TFormDataTime>())
{
    ui_->setupUi(this);
    // Four-digit years, chosen with the calendar: the date is not typed.
    ui_->DateEdit1->setMinimumDate(QDate(kClockFirstYear, 1, 1));
    ui_->DateEdit1->setMaximumDate(QDate(kClockLastYear, 12, 31));
    ui_->DateEdit1->installEventFilter(this);
    connect(ui_->Button1, &QPushButton::clicked, this, &TFormDataTime::Button1Click);
    connect(ui_->Button2, &QPushButton::clicked, this, &TFormDataTime::Button2Click);
    connect(ui_->Button3, &QPushButton::clicked, this, &TFormDataTime::Button3Click);
    follow_ = new QTimer(this);
    follow_->setInterval(kFollowStepMs);
    connect(follow_, &QTimer::timeout, this, &TFormDataTime::FollowWrite);
    TranslateForm(this);
}

TFormDataTime::~TFormDataTime()
{
    if (FormDataTime == this) FormDataTime = nullptr;
}

bool TFormDataTime::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_->DateEdit1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Other keys are swallowed, so the date can't be typed; Tab, Backtab and Escape still move
        // the focus or close the window.
        if (key != Qt::Key_Tab && key != Qt::Key_Backtab && key != Qt::Key_Escape) return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TFormDataTime::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    node_ = CurrentNode.load();
    key_ = KeyOf(node_, ClockElement);
    const QDateTime shown = ToQDateTime(ClockValue);
    ui_->DateEdit1->setDate(shown.date());
    ui_->Edit1->setText(QString::fromStdString(FormatDateTime("hh:nn:ss", ClockValue)));
}

void TFormDataTime::Button3Click()
{
    const TDateTime now = Now();
    ui_->DateEdit1->setDate(ToQDateTime(now).date());
    ui_->Edit1->setText(QString::fromStdString(FormatDateTime("hh:nn:ss", now)));
}

void TFormDataTime::Button2Click() { close(); }

void TFormDataTime::Button1Click()
{
    const QDate d = ui_->DateEdit1->date();
    TDateTime date = 0;
    TryEncodeDate(d.year(), d.month(), d.day(), date);
    const ClockWordResult r = ClockWordFor(date, ui_->Edit1->text().toStdString());
    if (!r.word) {
        ShowError(QString::fromStdString(r.error), TranslateText("Ошибка"), this);
        return;
    }
    // The element of the node the window was opened for, still the same object.
    if (key_ < 0 || KeyOf(node_, ClockElement) != key_) {
        ShowError(TranslateText("Устройство или его словарь изменились: время не отправлено"), TranslateText("Ошибка"),
                  this);
        return;
    }
    if (!OfferSdoWrite(static_cast<uint8_t>(node_), ClockElement, *r.word)) {
        ShowMessage(TranslateText("Сетевая ошибка при установке даты, попробуйте еще раз"), this);
        return;
    }
    LogLineF(4, "TFormDataTime::Button1Click: node %d, element %d = 0x%08X", node_, ClockElement, *r.word);
    // Closed on acceptance; the write's outcome is followed all the same.
    followNode_ = node_;
    followElement_ = ClockElement;
    followTicks_ = 0;
    // The timer belongs to the dialog object, not to its visibility, so it keeps ticking after
    // close().
    follow_->start();
    close();
}

void TFormDataTime::FollowWrite()
{
    int32_t value = 0;
    const SdoPoll poll = PollSdoAnswer(static_cast<uint8_t>(followNode_), followElement_, value);
    if (poll == SdoPoll::Done) {
        follow_->stop();
        return;
    }
    // Only a pending answer adds a tick: 199 x 50 = 9950 ms still waits, and the 200th tick
    // reaches 10000 and reports. A poll that is neither Done nor Pending reports at once.
    if (poll == SdoPoll::Pending && ++followTicks_ * kFollowStepMs < kFollowMs) return;
    follow_->stop();
    ReportError(TranslateText("Не удалось установить время устройства").toStdString(), true);
}
