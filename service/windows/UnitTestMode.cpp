/*
 * Runs a drive's test modes from a window: a timer steps the test machine, which shows its state,
 * readings and confirmed outputs through the window's methods. Opening binds the machine to the
 * current node and starts the timer; without a binding the timer stays stopped. Closing takes two
 * passes while a test session runs: the first request is refused and passed to the machine, and
 * CloseNow closes the window later. The output buttons work on outputFlags_, the wanted mask, and
 * stay yellow until the machine reports a mask that agrees with them.
 */
#include "service/windows/UnitTestMode.h"

#include "canopen/AccessLevels.h"
#include "canopen/DeviceList.h"
#include "canopen/NodeOd.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/windows/FormTexts.h"
#include "panels/ProfileStore.h"
#include "service/windows/PieWidget.h"
#include "ui_UnitTestMode.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolButton>

TFormTestMode* FormTestMode = nullptr;

namespace {

// The button pictures: off (grey), on (green), waiting for the drive (yellow).
QIcon DrawLamp(const QColor& colour)
{
    QPixmap p(16, 16);
    // A new pixmap's contents are undefined until filled; this also keeps the corners around the
    // circle see-through.
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QColor(60, 60, 60));
    g.setBrush(colour);
    g.drawEllipse(2, 2, 12, 12);
    return QIcon(p);
}

const char* const kImageProperty = "image";
const char* const kOutputProperty = "output";

// The header row of channel or line numbers and an empty value row; the columns share the grid's
// width evenly, however wide it is laid out.
void PrepareGrid(QTableWidget* grid, int columns, int firstHeader, bool twoDigits)
{
    grid->horizontalHeader()->setVisible(false);
    grid->verticalHeader()->setVisible(false);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setColumnCount(columns);
    for (int c = 0; c < columns; ++c) {
        const int number = firstHeader + c;
        // With twoDigits the headers run 00, 01 up to 09 and then 10, so they are all equally
        // wide; without it 8 stays 8.
        const QString header = twoDigits && number < 10 ? "0" + QString::number(number) : QString::number(number);
        // The table owns its items and deletes the one it replaces, so preparing the grid again at
        // each opening also clears the values left from the previous one.
        grid->setItem(0, c, new QTableWidgetItem(header));
        if (grid->rowCount() > 1) grid->setItem(1, c, new QTableWidgetItem());
    }
    grid->clearSelection();
    grid->setCurrentItem(nullptr);
}

}  // namespace

TFormTestMode::TFormTestMode(QWidget* parent)
    // Its own window belonging to the main window, which never covers it: a dialog to the window
    // manager, with the buttons of a main window.
    : QDialog(parent, Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint), ui_(std::make_unique<Ui::TFormTestMode>()), machine_(*this)
{
    // Must come first: the button lookups below search the children that this call creates.
    ui_->setupUi(this);
    images_[kImageOff] = DrawLamp(QColor(160, 160, 160));
    images_[kImageOn] = DrawLamp(QColor(0, 200, 0));
    images_[kImagePending] = DrawLamp(QColor(255, 210, 0));
    for (int i = 0; i < 16; ++i) {
        // The buttons are found by object name, ToolButtonIn0 to ToolButtonIn15 and ToolButtonOut0
        // to ToolButtonOut15, so these names in the form must not change.
        inputs_[i] = findChild<QToolButton*>("ToolButtonIn" + QString::number(i));
        outputs_[i] = findChild<QToolButton*>("ToolButtonOut" + QString::number(i));
        SetImage(inputs_[i], kImageOff);
        SetImage(outputs_[i], kImageOff);
        connect(inputs_[i], &QToolButton::clicked, this, &TFormTestMode::ToolButtonInClick);
        QToolButton* out = outputs_[i];
        connect(out, &QToolButton::clicked, this, [this, out] { ToolButtonOutClick(out); });
    }
    // The test number is chosen with the arrows only.
    if (QLineEdit* edit = ui_->CSpinEditInNum->findChild<QLineEdit*>()) edit->setReadOnly(true);
    ui_->BitBtnToLeft->setIcon(style()->standardIcon(QStyle::SP_ArrowLeft));
    ui_->BitBtnToRight->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));

    // Created stopped. FormShow starts it once the machine is bound, and the closing code takes an
    // active timer as the sign of a running test session.
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kTimerMs);
    connect(Timer1, &QTimer::timeout, this, &TFormTestMode::Timer1Timer);

    connect(ui_->BitBtnReset, &QPushButton::clicked, this, &TFormTestMode::BitBtnResetClick);
    connect(ui_->BitBtnInStart, &QPushButton::clicked, this, &TFormTestMode::BitBtnInStartClick);
    connect(ui_->BitBtnInStop, &QPushButton::clicked, this, &TFormTestMode::BitBtnInStopClick);
    connect(ui_->BitBtnAllOn, &QPushButton::clicked, this, &TFormTestMode::BitBtnAllOnClick);
    connect(ui_->BitBtnAllOff, &QPushButton::clicked, this, &TFormTestMode::BitBtnAllOffClick);
    connect(ui_->BitBtnPerOne, &QPushButton::clicked, this, &TFormTestMode::BitBtnPerOneClick);
    connect(ui_->BitBtnToLeft, &QPushButton::clicked, this, &TFormTestMode::BitBtnToLeftClick);
    connect(ui_->BitBtnToRight, &QPushButton::clicked, this, &TFormTestMode::BitBtnToRightClick);
    FormCreate();
}

TFormTestMode::~TFormTestMode()
{
    Timer1->stop();
    if (FormTestMode == this) FormTestMode = nullptr;
}

void TFormTestMode::FormCreate() { TranslateForm(this); }

void TFormTestMode::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TFormTestMode::FormShow()
{
    LogLine(4, "TFormTestMode::FormShow");
    PrepareGrid(ui_->StringGridADC1, 8, 0, false);
    PrepareGrid(ui_->StringGridADC2, 8, 8, false);
    PrepareGrid(ui_->StringGridMDVV, 16, 0, true);
    for (int i = 0; i < 16; ++i) {
        SetImage(inputs_[i], kImageOff);
        SetImage(outputs_[i], kImageOff);
    }
    // Set directly and not through OutputsChanged, which would turn each button whose bit differs
    // yellow, as if it waited for the drive.
    outputFlags_ = 0;
    machine_.SetOutputs(0);
    // Every opening begins without a test: a page of a test would start it just by opening.
    ui_->PageControlTests->setCurrentIndex(kPageNoTest);
    closeAllowed_ = false;
    if (!CheckTestsVConnect()) {
        // With the timer stopped FormCloseQuery finds no session to end, so the user can close the
        // window at once.
        Timer1->stop();
        ShowMessage(TranslateText("В настройках не определены адреса, с которыми должен работать модуль тестирования."),
                    this);
        return;
    }
    ui_->CSpinEditInNum->setValue(0);
    ui_->CSpinEditInNum->setEnabled(true);
    ui_->BitBtnInStart->setEnabled(true);
    ui_->BitBtnInStop->setEnabled(false);
    // The main loop's fast polling would compete with the test's exchanges.
    link_.SaveTurbo();
    Timer1->start();
}

bool TFormTestMode::CheckTestsVConnect()
{
    // Read once, so that the range check and the dictionary access below use the same node even if
    // the current node changes meanwhile. Node 0 is refused too.
    const int node = CurrentNode.load();
    if (node <= 0 || node >= kNodeCount || CO_OD[node].ready != 1) return false;
    const TProfileFull* profile = ActiveDeviceProfile();
    if (!profile) return false;
    const TNodeRecord& od = CO_OD[node];
    // The profile gives the index and subindex of the three test objects, and they are looked up
    // in this node's own dictionary, so the results belong to this node only. Bind decides whether
    // they will do, and its answer is this method's answer.
    const int32_t mode = FindOdElement(profile->LE_Tests1Index, profile->LE_Tests1Subindex, od);
    const int32_t number = FindOdElement(profile->LE_Tests2Index, profile->LE_Tests2Subindex, od);
    const int32_t result = FindOdElement(profile->LE_Tests3Index, profile->LE_Tests3Subindex, od);
    return machine_.Bind(node, mode, number, result);
}

void TFormTestMode::Timer1Timer()
{
    // A temporary level that expired takes the test away: the drive leaves its test first.
    if (!LevelAllowsServiceCommands(CurrentAccess.Level) && !machine_.CloseRequested()) {
        LogLine(3, "TFormTestMode: the access level no longer allows the test modes");
        // Goes through closeEvent like the user's own request. It is normally refused at first,
        // and the machine keeps being stepped so that it can leave the test; the CloseRequested
        // check above keeps later ticks from asking again.
        close();
        // In the machine's error state the close is accepted after a message, and FormClose has
        // then stopped the timer: there is nothing left to step.
        if (!Timer1->isActive()) return;
    }
    machine_.Step();
}

void TFormTestMode::AskToClose()
{
    machine_.RequestClose();
    ui_->PageControlTests->setCurrentIndex(kPageNoTest);
    ui_->PageControlTests->setFocus();
}

void TFormTestMode::closeEvent(QCloseEvent* event)
{
    // The base class's closeEvent is not called: it would call reject, which here leads back to
    // close.
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    FormClose();
}

// The inherited reject would hide the dialog without a close event, leaving the timer running and
// skipping FormCloseQuery.
void TFormTestMode::reject() { close(); }

bool TFormTestMode::FormCloseQuery()
{
    // The answer is settled before AskToClose runs. Closing is allowed when the machine has
    // released the window or no session runs; a failed machine also allows it, after a warning,
    // since waiting for it could keep the window open for good.
    bool allowed = closeAllowed_ || !Timer1->isActive();
    if (!allowed && machine_.State() == TestStep::kErrorState) {
        ShowMessage(TranslateText("В процессе работы модуля тестирования произошла ошибка, режим тестирования может "
                                  "остаться включенным"),
                    this);
        allowed = true;
    }
    // Otherwise the drive is taken out of its test first (the machine closes the window then).
    AskToClose();
    return allowed;
}

void TFormTestMode::FormClose()
{
    Timer1->stop();
    closeAllowed_ = false;
    // Gives back the polling state that FormShow saved before the test began.
    link_.RestoreTurbo();
}

void TFormTestMode::CloseNow()
{
    // Set before close, because closeEvent runs inside that call and reads the flag.
    closeAllowed_ = true;
    close();
}

void TFormTestMode::EndBeforeExit()
{
    if (!Timer1->isActive()) return;
    // From here on only the loop below steps the machine. A stopped timer also means that
    // FormCloseQuery no longer refuses a close.
    Timer1->stop();
    // Checked before anything is asked of the machine, and only logged: a message box would hold
    // up the program's end.
    if (machine_.State() == TestStep::kErrorState) {
        LogLine(2, "TFormTestMode: the program ends with the test machine failed; the drive may stay in its test");
        return;
    }
    LogLine(4, "TFormTestMode: the program ends; the drive is taken out of its test");
    AskToClose();
    closeAllowed_ = false;
    QElapsedTimer clock;
    clock.start();
    while (!closeAllowed_ && machine_.State() != TestStep::kErrorState && clock.elapsed() < kExitBudgetMs) {
        machine_.Step();
        if (closeAllowed_) break;
        if (ExitPause)
            ExitPause();
        else
            QThread::msleep(kTimerMs);
    }
    if (!closeAllowed_) LogLine(2, "TFormTestMode: the drive could not be taken out of its test before the end");
    hide();
}

void TFormTestMode::BitBtnResetClick()
{
    if (MessageBox(TranslateText("При работе модуля тестирования возможно зацикливание                                    "
                                 "      алгоритма опроса устройства в нестандартных ситуациях. Можно произвести сброс "
                                 "модуля тестирования                                         на этап инициализации. "
                                 "Текущий тест прервется. Сбросить?"),
                   TranslateText("Сбросить?"), MsgButtons::YesNo, MsgIcon::Question, this) == MsgResult::Yes)
        machine_.Reset();
}

void TFormTestMode::BitBtnInStartClick()
{
    // The box's number reaches the machine only at this moment, so the box is locked until Stop;
    // otherwise it could show a test other than the one started.
    machine_.SetInverterTestNo(ui_->CSpinEditInNum->value());
    ui_->BitBtnInStart->setEnabled(false);
    ui_->CSpinEditInNum->setEnabled(false);
    ui_->BitBtnInStop->setEnabled(true);
}

void TFormTestMode::BitBtnInStopClick()
{
    // Zero stands for no inverter test, the same value the box has when the window opens.
    machine_.SetInverterTestNo(0);
    ui_->CSpinEditInNum->setValue(0);
    ui_->BitBtnInStart->setEnabled(true);
    ui_->CSpinEditInNum->setEnabled(true);
    ui_->BitBtnInStop->setEnabled(false);
}

// The inputs only display what the drive reports, so a click beeps and leaves the picture alone.
void TFormTestMode::ToolButtonInClick() { QApplication::beep(); }

int TFormTestMode::Image(const QToolButton* button) { return button->property(kImageProperty).toInt(); }

void TFormTestMode::SetImage(QToolButton* button, int image)
{
    // An unset property reads as 0 and could pass for the image with that number, so the first
    // call must get through to set the icon. Later calls with the same image do nothing.
    if (button->property(kImageProperty).isValid() && Image(button) == image) return;
    button->setProperty(kImageProperty, image);
    button->setIcon(images_[image]);
}

uint16_t TFormTestMode::OutputMask() const { return outputFlags_; }

bool TFormTestMode::AnyOutputPending() const
{
    // Waiting is recorded only in the button's image property, so that property is what gets
    // searched.
    for (const QToolButton* b : outputs_)
        if (Image(b) == kImagePending) return true;
    return false;
}

void TFormTestMode::OutputsChanged(uint16_t mask)
{
    // Only the bits that differ start waiting: from 0x0003 to 0x0006 the difference is 0x0005, so
    // buttons 0 and 2 turn yellow and button 1 keeps its picture. A button already yellow stays
    // so. The machine gets the whole mask, not the difference.
    const uint16_t changed = static_cast<uint16_t>(mask ^ outputFlags_);
    outputFlags_ = mask;
    for (int i = 0; i < 16; ++i)
        if (changed >> i & 1) SetImage(outputs_[i], kImagePending);
    machine_.SetOutputs(mask);
}

void TFormTestMode::ToolButtonOutClick(QToolButton* button)
{
    // A button still waiting ignores further clicks, so a single output cannot be toggled again
    // before its last change is confirmed.
    if (Image(button) == kImagePending) return;
    const int output = button->property(kOutputProperty).toInt();
    if (output < 0 || output > 15) return;
    // The shift binds tighter than the exclusive or: with flags 0x0001 a click on output 3 gives
    // 0x0009, and a second one, once confirmed, gives 0x0001 again.
    OutputsChanged(static_cast<uint16_t>(outputFlags_ ^ 1u << output));
}

// Switching all on or all off does not depend on the present pattern, so these two go ahead even
// while buttons wait.
void TFormTestMode::BitBtnAllOnClick() { OutputsChanged(0xFFFF); }

void TFormTestMode::BitBtnAllOffClick() { OutputsChanged(0); }

void TFormTestMode::ChangeAllOutputs(uint16_t mask)
{
    // The pattern is taken from what the buttons show: not while one of them still waits.
    if (AnyOutputPending()) {
        QApplication::beep();
        return;
    }
    OutputsChanged(mask);
}

void TFormTestMode::BitBtnPerOneClick() { ChangeAllOutputs(OutputsAlternate()); }

void TFormTestMode::BitBtnToLeftClick() { ChangeAllOutputs(OutputsRotatedLeft(outputFlags_)); }

void TFormTestMode::BitBtnToRightClick() { ChangeAllOutputs(OutputsRotatedRight(outputFlags_)); }

// ---- what the machine shows ----

int TFormTestMode::SelectedPage() const { return ui_->PageControlTests->currentIndex(); }

int TFormTestMode::AdcChannelCount() const { return ui_->CSpinEditADC->value(); }

void TFormTestMode::ShowState(const std::string& text) { ui_->LabelState->setText(QString::fromStdString(text)); }

void TFormTestMode::ShowAdcValue(int channel, int32_t value)
{
    if (channel < 0 || channel > 15) return;
    // Channels 0 to 7 go to the first grid and 8 to 15 to the second: channel 11 lands in column 3
    // there, under the header 11.
    QTableWidget* grid = channel < 8 ? ui_->StringGridADC1 : ui_->StringGridADC2;
    const int column = channel % 8;
    QTableWidgetItem* cell = grid->item(1, column);
    if (!cell) {
        cell = new QTableWidgetItem();
        grid->setItem(1, column, cell);
    }
    // The scale box is read as each value arrives, so switching it changes a cell only when that
    // channel's next value comes in.
    cell->setText(QString::fromStdString(AdcValueText(value, ui_->CheckBoxScale->isChecked())));
    grid->clearSelection();
    // Moves the highlight to the channel written last.
    grid->setCurrentCell(1, column);
}

void TFormTestMode::ShowInputs(uint16_t mask)
{
    for (int i = 0; i < 16; ++i) SetImage(inputs_[i], (mask >> i & 1) ? kImageOn : kImageOff);
}

void TFormTestMode::ShowOutputs(uint16_t mask)
{
    // A button clicked again while this mask was on its way keeps waiting for its own write.
    for (int i = 0; i < 16; ++i) {
        // If 0x0009 is wanted and 0x0001 is reported, button 3 stays yellow, button 0 turns green
        // and the others grey.
        const bool flag = outputFlags_ >> i & 1;
        if (flag == bool(mask >> i & 1)) SetImage(outputs_[i], flag ? kImageOn : kImageOff);
    }
}

void TFormTestMode::ShowPositionValue(uint32_t value)
{
    QLabel* label = ui_->StaticTextDPValue;
    label->setText(QString::number(value));
    QPalette palette = label->palette();
    // Black means the reading repeats the previous one, red that it changed: 5, 5, 7 shows the
    // second 5 black and the 7 red. The cast keeps large readings positive, so 0xFFFFFFFF compares
    // as 4294967295 and not as -1.
    palette.setColor(QPalette::WindowText, static_cast<int64_t>(value) == lastPosition_ ? Qt::black : Qt::red);
    label->setPalette(palette);
    // Stored only after the comparison above, which needs the previous reading.
    lastPosition_ = value;
    // The field's text is read again for every value, so an edit there takes effect with the next
    // reading.
    ui_->PieDP->SetAngle(PositionAngle(value, ui_->LabeledEditDP->text().toStdString()));
}
