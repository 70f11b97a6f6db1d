/*
 * Fills two dictionary images, each from a parameter-set file or from a download of the held
 * device, and shows the result of comparing them as two lists kept in step row by row. A change of
 * a side takes one route: end its download, stop the comparison thread, free the image, fill it,
 * call RestartComparison. That starts the thread only when no download runs and both images hold
 * items, so it may be called after a change of either side. LoadingSide and downloader_ allow one
 * download at a time, and the panels stay disabled while the thread reads the images.
 */
#include "paramsets/windows/UnitParamsCompare.h"

#include "canopen/DeviceList.h"
#include "canopen/NetworkCore.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/windows/FormTexts.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "paramsets/ParamsFile.h"
#include "common/windows/FormStorage.h"
#include "ui_UnitParamsCompare.h"

#include <QScrollBar>
#include <QShowEvent>
#include <algorithm>

TFormParamsCompare* FormParamsCompare = nullptr;

namespace {

// How far the window keeps inside the main window's edges.
constexpr int kMainWindowMargin = 50;
// The least width and height KeepInsideMainWindow shrinks to, even if the window then passes the
// main window's edge.
constexpr int kMinimumSide = 200;
// Placement is restored in the constructor and saved in FormClose under this one name; the two
// must stay the same.
const char* const kPlacementSection = "FormParamsCompare";

}  // namespace

// ---- the window ----

TFormParamsCompare::TFormParamsCompare(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFormParamsCompare>())
{
    ui_->setupUi(this);
    Ui::TFormParamsCompare& u = *ui_;
    // clicked comes from the user and not from setChecked, so NodeChosen and FileChosen can set
    // the radio buttons themselves without being called again.
    connect(u.rbNodeParamsLeft, &QRadioButton::clicked, this, [this] { rbNodeParamsLeftClick(); });
    connect(u.rbNodeParamsRight, &QRadioButton::clicked, this, [this] { rbNodeParamsRightClick(); });
    connect(u.rbFileLeft, &QRadioButton::clicked, this, [this] { rbFileLeftClick(); });
    connect(u.rbFileRight, &QRadioButton::clicked, this, [this] { rbFileRightClick(); });
    connect(u.btnFileLeft, &QPushButton::clicked, this, [this] { btnFileLeftClick(); });
    connect(u.btnFileRight, &QPushButton::clicked, this, [this] { btnFileRightClick(); });
    connect(u.editFilePathLeft, &QLineEdit::returnPressed, this, [this] { editFilePathLeftKeyPress(); });
    connect(u.editFilePathRight, &QLineEdit::returnPressed, this, [this] { editFilePathRightKeyPress(); });
    connect(u.viewLeft, &QListWidget::currentRowChanged, this, [this] { viewLeftClick(); });
    connect(u.viewRight, &QListWidget::currentRowChanged, this, [this] { viewRightClick(); });
    for (QCheckBox* box : {u.cbParamNames, u.cbGroupNames, u.cbFormats, u.cbValues, u.cbIgnore2500})
        connect(box, &QCheckBox::clicked, this, [this] { OptionClick(); });
    // Scrolling one list scrolls the other to the same top line.
    auto couple = [this](QListWidget* from, QListWidget* to) {
        // Coupled both ways, each bar's change calls back for the other. The test for a different
        // value ends that echo, because the first bar already stands at the value reported back.
        connect(from->verticalScrollBar(), &QScrollBar::valueChanged, this, [to](int value) {
            if (to->verticalScrollBar()->value() != value) to->verticalScrollBar()->setValue(value);
        });
    };
    couple(u.viewLeft, u.viewRight);
    couple(u.viewRight, u.viewLeft);
    FormCreate();
    RestoreFormPlacement(this, kPlacementSection);
}

TFormParamsCompare::~TFormParamsCompare()
{
    // Both report into this window through callbacks that hold its pointer, so they end before
    // anything else of it is taken down.
    downloader_.reset();
    compareThread_.reset();
    if (FormParamsCompare == this) FormParamsCompare = nullptr;
}

void TFormParamsCompare::FormCreate()
{
    // The status is written over the middle of the progress bar.
    QLabel* status = ui_->labelStatus;
    QProgressBar* bar = ui_->progressBar;
    status->setParent(bar);
    auto* inside = new QHBoxLayout(bar);
    inside->setContentsMargins(4, 0, 4, 0);
    inside->addWidget(status, 0, Qt::AlignVCenter | Qt::AlignHCenter);
    // The bar's own percentage would be drawn under the status label.
    bar->setTextVisible(false);
    TranslateForm(this);
}

// Gathers one side's image and controls so that the handlers are written once for both. Whatever
// is not SIDE_LEFT gives the right side, SIDE_NONE too, so callers rule SIDE_NONE out first.
// OtherSide relies on the values -1 and 1 being each other's negative.
TFormParamsCompare::Side TFormParamsCompare::SideOf(int side)
{
    Ui::TFormParamsCompare& u = *ui_;
    if (side == SIDE_LEFT)
        return {&LeftImage, u.panelLeftTop, u.rbNodeParamsLeft, u.rbFileLeft, u.btnFileLeft, u.editFilePathLeft, u.viewLeft};
    return {&RightImage, u.panelRightTop, u.rbNodeParamsRight, u.rbFileRight, u.btnFileRight, u.editFilePathRight,
            u.viewRight};
}

void TFormParamsCompare::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, for example after minimizing. Running
    // FormShow then would throw away both images and the comparison.
    if (!event->spontaneous()) FormShow();
}

// Works on the saved placement, which may come from another position or size of the main window.
// Without a parent the placement stays as it is.
void TFormParamsCompare::KeepInsideMainWindow()
{
    const QWidget* main = parentWidget();
    if (!main) return;
    const QRect m = main->geometry();
    QRect r = geometry();
    if (r.left() < m.left() + kMainWindowMargin || r.left() > m.left() + m.width())
        r.moveLeft(m.left() + kMainWindowMargin);
    if (r.top() < m.top() + kMainWindowMargin || r.top() > m.top() + m.height()) r.moveTop(m.top() + kMainWindowMargin);
    // A window that passes the main window's right or bottom edge moves back inside first, as far
    // as the main window's left and top margin, and keeps its size where that fits; only then is it
    // made smaller to end at the edge.
    const int rightEdge = m.left() + m.width() - kMainWindowMargin;
    // With a main window at 0 and 1000 wide, the right edge is 950. A window at 400, 700 wide,
    // would end at 1100: it moves to 250 and keeps its width. One 1200 wide moves to 50, still
    // ends at 1250, and is cut to 900.
    if (r.left() + r.width() > rightEdge) {
        r.moveLeft(std::max(rightEdge - r.width(), m.left() + kMainWindowMargin));
        if (r.left() + r.width() > rightEdge) r.setWidth(std::max(rightEdge - r.left(), kMinimumSide));
    }
    const int bottomEdge = m.top() + m.height() - kMainWindowMargin;
    if (r.top() + r.height() > bottomEdge) {
        r.moveTop(std::max(bottomEdge - r.height(), m.top() + kMainWindowMargin));
        if (r.top() + r.height() > bottomEdge) r.setHeight(std::max(bottomEdge - r.top(), kMinimumSide));
    }
    setGeometry(r);
}

// Starts from nothing at each showing: downloads and the thread end before the images are freed,
// and the device is held before a side set to it begins to load.
void TFormParamsCompare::FormShow()
{
    KeepInsideMainWindow();
    for (const int side : {SIDE_LEFT, SIDE_RIGHT}) CancelLoading(side);
    StopComparison();
    FreeNodeOd(LeftImage);
    FreeNodeOd(RightImage);
    SetStatus(QString());
    ui_->progressBar->setValue(0);
    // The device of the current node is the one the window reads while it is open.
    hold_ = DeviceHold::Of(CurrentNode.load());
    // Files are read again, so changes on disk since the last showing are seen. With two files the
    // first pass finds the other image empty, and the second one starts the comparison.
    for (const int side : {SIDE_LEFT, SIDE_RIGHT})
        if (SideOf(side).rbFile->isChecked()) FileChosen(side);
    // One download runs at a time, and the second side's NodeChosen would return while the first
    // is loading.
    if (ui_->rbNodeParamsLeft->isChecked() && ui_->rbNodeParamsRight->isChecked()) ui_->rbFileRight->setChecked(true);
    for (const int side : {SIDE_LEFT, SIDE_RIGHT})
        if (SideOf(side).rbNode->isChecked()) NodeChosen(side);
}

// Accepting, rejecting and closing the visible window all end in done, so the clean-up here serves
// each of them.
void TFormParamsCompare::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TFormParamsCompare::FormClose()
{
    // A download writes into its side's image, so it has to end before the images are freed below.
    for (const int side : {SIDE_LEFT, SIDE_RIGHT}) CancelLoading(side);
    // The thread reads both images: it ends before they go.
    StopComparison();
    FreeNodeOd(LeftImage);
    FreeNodeOd(RightImage);
    ui_->viewLeft->clear();
    ui_->viewRight->clear();
    SaveFormPlacement(this, kPlacementSection);
}

void TFormParamsCompare::SetStatus(const QString& text) { ui_->labelStatus->setText(text); }

// Disabled while the thread runs, the controls cannot change an image or an option under it.
void TFormParamsCompare::SetPanelsEnabled(bool enabled)
{
    ui_->panelLeftTop->setEnabled(enabled);
    ui_->panelRightTop->setEnabled(enabled);
    ui_->panelBottom->setEnabled(enabled);
}

// Read as the thread is started. A box changed later takes effect through OptionClick, which
// starts the comparison over.
CompareOptions TFormParamsCompare::Options() const
{
    CompareOptions o;
    o.names = ui_->cbParamNames->isChecked();
    o.groups = ui_->cbGroupNames->isChecked();
    o.formats = ui_->cbFormats->isChecked();
    o.values = ui_->cbValues->isChecked();
    o.ignoreStandard = ui_->cbIgnore2500->isChecked();
    return o;
}

// ---- the sides ----

void TFormParamsCompare::NodeChosen(int side)
{
    // The loading side's own device button stays enabled, and a second click on it must not start
    // the download again.
    if (LoadingSide != SIDE_NONE) return;
    const Side s = SideOf(side);
    s.rbNode->setChecked(true);
    s.btnFile->setEnabled(false);
    s.editPath->setEnabled(false);
    s.view->clear();
    LoadCurrentNode(side);
}

// Also the way back from the device: the path controls NodeChosen disabled are enabled again, and
// the file named in the box is read at once.
void TFormParamsCompare::FileChosen(int side)
{
    const Side s = SideOf(side);
    CancelLoading(side);
    s.rbFile->setChecked(true);
    s.btnFile->setEnabled(true);
    s.editPath->setEnabled(true);
    SetStatus(QString());
    ReadSideFile(side);
    RestartComparison();
}

void TFormParamsCompare::AskFile(int side)
{
    const QString filter = TranslateText("Файлы настроек") + " (*.unpx);;" + TranslateText("Все файлы") + " (*)";
    const QString path = OpenFileDialog(QString(), QString(), filter, this);
    if (path.isEmpty()) return;
    const Side s = SideOf(side);
    s.editPath->setText(path);
    s.editPath->setCursorPosition(static_cast<int>(path.size()));
    ReadFileAndCompare(side);
}

void TFormParamsCompare::ReadFileAndCompare(int side)
{
    ReadSideFile(side);
    RestartComparison();
}

// Replaces the side's image by the file's contents. The old image is freed before the path is
// looked at, so an empty or wrong path leaves the side empty and not with the values of the
// previous file.
void TFormParamsCompare::ReadSideFile(int side)
{
    const Side s = SideOf(side);
    CancelLoading(side);
    StopComparison();
    FreeNodeOd(*s.image);
    SetStatus(QString());
    ui_->progressBar->setValue(0);
    const fs::path file = PathFromText(s.editPath->text().toStdString());
    std::error_code ec;
    // With the error code passed, a path that cannot be examined counts as no file and throws
    // nothing.
    if (s.editPath->text().isEmpty() || !fs::is_regular_file(file, ec)) return;
    ParamsReadOptions options;
    // The comparison has no use for the marks, so they are not read and the vector the call
    // demands is dropped.
    options.readChecked = false;
    options.groupEnum = 0;
    CheckedVector unused;
    const ParamsReadResult r = ReadParamsImage(file, options, *s.image, unused);
    switch (r.status) {
    case ParamsReadStatus::Ok:
        if (r.groupEnumMissing) SetStatus(TranslateText("Предупреждение: не найдено перечисление со списком групп"));
        break;
    case ParamsReadStatus::OpenFailed:
        SetStatus(QString::fromStdString(
            FormatTranslated("Ошибка при открытии файла: %s", r.openError.c_str())));
        break;
    case ParamsReadStatus::NoTextBase:
        SetStatus(QString::fromStdString(
            FormatTranslated("Не найден файл текстов '%s'", r.textBaseFile.c_str())));
        break;
    case ParamsReadStatus::BrokenRecord: SetStatus(TranslateText("Ошибка чтения файла настроек")); break;
    }
}

// Copies the held device's dictionary into the side's image and lets a downloader fill that copy
// with values. It returns before the download is done; DownloadEnded goes on from there.
void TFormParamsCompare::LoadCurrentNode(int side)
{
    if (LoadingSide != SIDE_NONE) return;
    const Side s = SideOf(side);
    StopComparison();
    FreeNodeOd(*s.image);
    SetStatus(TranslateText("Загрузка параметров из устройства"));
    ui_->progressBar->setValue(0);
    // Opened without a device, the window takes the first one that is current.
    if (!hold_.Held()) hold_ = DeviceHold::Of(CurrentNode.load());
    const int node = hold_.Node();
    // Another device may answer under the same node number by now. The side stays empty and the
    // status says why, instead of showing that device's values.
    if (hold_.Held() && !hold_.StillThere()) {
        LogLineF(3, "TFormParamsCompare::LoadCurrentNode: node %d is no longer the device the window was opened for", node);
        SetStatus(QString::fromStdString(DeviceGoneText(node)));
        return;
    }
    if (MUF_CO_State.load() != STATE_NORMAL || node < 1 || node >= kNodeCount || CO_OD[node].ready != 1) return;
    // The downloader of the previous load is still here, since DownloadEnded cannot delete it.
    downloader_.reset();
    LoadingSide = side;
    CopyNodeOd(CO_OD[node], *s.image);
    // Neither side changes while the values come in.
    s.rbFile->setEnabled(false);
    SideOf(OtherSide(side)).top->setEnabled(false);
    downloader_ = std::make_unique<TodDownloader>(
        *s.image, node, [this, side](TodDownloader& d) { DownloadEnded(side, d); },
        [this](int percent) { ui_->progressBar->setValue(percent); });
    // When stepped by hand the downloader is only created; the caller reaches it through
    // Downloader().
    if (!manualSteps_) downloader_->Start();
}

void TFormParamsCompare::DownloadEnded(int side, TodDownloader& downloader)
{
    // The run's timer has stopped; the object goes with the next load (not from inside its own
    // callback).
    const Side s = SideOf(side);
    s.rbFile->setEnabled(true);
    SideOf(OtherSide(side)).top->setEnabled(true);
    // Has to come before RestartComparison, which returns as long as a side is loading.
    LoadingSide = SIDE_NONE;
    if (downloader.State() == TodDownloader::ODDOWNLOADER_READY) {
        SetStatus(QString());
        ui_->progressBar->setValue(0);
        RestartComparison();
    } else {
        // Values partly read are no set to compare with; the reason is the download's first line.
        FreeNodeOd(*s.image);
        QString status = TranslateText("Ошибка загрузки параметров из устройства");
        if (!downloader.Messages().empty()) status += ": " + QString::fromStdString(downloader.Messages().front());
        SetStatus(status);
    }
}

// Does nothing unless this very side is loading, so callers may call it for both sides in turn.
// The downloader goes before the image it fills, and the controls LoadCurrentNode disabled are
// enabled here because the run will not reach DownloadEnded.
void TFormParamsCompare::CancelLoading(int side)
{
    if (LoadingSide != side || side == SIDE_NONE) return;
    downloader_.reset();
    LoadingSide = SIDE_NONE;
    SideOf(side).rbFile->setEnabled(true);
    SideOf(OtherSide(side)).top->setEnabled(true);
    FreeNodeOd(*SideOf(side).image);
    SetStatus(QString());
    ui_->progressBar->setValue(0);
}

// ---- the comparison ----

void TFormParamsCompare::StopComparison()
{
    if (!compareThread_) return;
    compareThread_.reset();  // terminates and joins; what it queued is dropped
    // A stopped run does not get to ComparisonEnded, which would otherwise enable the panels.
    SetPanelsEnabled(true);
}

// The single place where a comparison starts. A running one is stopped first, so a new option or
// file never meets lines of the old run.
void TFormParamsCompare::RestartComparison()
{
    StopComparison();
    // A side still filling from the device is compared when its values are in.
    if (LoadingSide != SIDE_NONE) return;
    // A side without a file or a device has no items: nothing is started, and the panels stay
    // enabled.
    if (LeftImage.num_items <= 0 || RightImage.num_items <= 0) return;
    SetStatus(TranslateText("Сравнение параметров"));
    ui_->progressBar->setValue(0);
    // AddLines only appends, so the rows of the last run must go first.
    ui_->viewLeft->clear();
    ui_->viewRight->clear();
    SetPanelsEnabled(false);
    compareThread_ = std::make_unique<TCompareThread>(
        LeftImage, RightImage, Options(), [this](std::vector<CompareLine> lines) { AddLines(std::move(lines)); },
        [this](int percent) { ComparisonProgress(percent); }, [this] { ComparisonEnded(); });
}

// Each line adds one row to both lists, so equal row numbers belong together. The coupled
// scrolling and selection depend on that.
void TFormParamsCompare::AddLines(std::vector<CompareLine> lines)
{
    QStringList left, right;
    for (const CompareLine& l : lines) {
        left << QString::fromStdString(l.left);
        right << QString::fromStdString(l.right);
    }
    ui_->viewLeft->addItems(left);
    ui_->viewRight->addItems(right);
}

void TFormParamsCompare::ComparisonProgress(int percent) { ui_->progressBar->setValue(percent); }

void TFormParamsCompare::ComparisonEnded()
{
    // The thread object goes first: Comparing() is then false, and the panels are enabled with
    // nothing reading the images.
    compareThread_.reset();
    SetStatus(QString());
    ui_->progressBar->setValue(0);
    SetPanelsEnabled(true);
    if (ui_->viewLeft->count() > 0) {
        ui_->viewLeft->setCurrentRow(0);
        ui_->viewRight->setCurrentRow(0);
    }
    ui_->viewLeft->setFocus();
}

// Selecting a row here makes the other list report its change, which calls viewRightClick. The
// comparison of the rows ends that exchange once both are equal.
void TFormParamsCompare::viewLeftClick()
{
    if (ui_->viewRight->currentRow() != ui_->viewLeft->currentRow())
        ui_->viewRight->setCurrentRow(ui_->viewLeft->currentRow());
}

void TFormParamsCompare::viewRightClick()
{
    if (ui_->viewLeft->currentRow() != ui_->viewRight->currentRow())
        ui_->viewLeft->setCurrentRow(ui_->viewRight->currentRow());
}
