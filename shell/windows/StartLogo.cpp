/*
 * Shows the start picture and runs the core start-up from within the window's own constructor,
 * then shows the main window and closes itself. FormCreate needs Form1 to exist already and leaves
 * the outcome in startedUp_, which CreateProgramWindows reads and returns to WinMain.
 */
#include "shell/windows/StartLogo.h"

#include "common/Helpers.h"
#include "common/Images.h"
#include "common/Language.h"
#include "common/windows/FormTexts.h"
#include "shell/windows/Movara.h"
#include "shell/windows/Unit1.h"
#include "ui_StartLogo.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

TFormStartLogo* FormStartLogo = nullptr;

TFormStartLogo::TFormStartLogo(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), ui_(std::make_unique<Ui::TFormStartLogo>())
{
    ui_->setupUi(this);
    FormCreate();
}

TFormStartLogo::~TFormStartLogo()
{
    if (FormStartLogo == this) FormStartLogo = nullptr;
}

void TFormStartLogo::FitLabel(QLabel* label, int clientWidth)
{
    QFont font = label->font();
    const int left = label->x();
    // For a client width of 400 and a left offset of 20 the font shrinks while the text is wider
    // than 360. It stops at 1 point, and a font sized in pixels reports -1 and is left alone.
    while (font.pointSize() > 1 && clientWidth - left < left + QFontMetrics(font).horizontalAdvance(label->text()))
        font.setPointSize(font.pointSize() - 1);
    label->setFont(font);
    label->resize(std::max(label->width(), clientWidth - 2 * left), label->height());
}

void TFormStartLogo::FormCreate()
{
    picture_ = LoadImageFromResource("ABOUTLOGO");
    if (!picture_.isNull()) {
        setFixedSize(picture_.size());
        setMask(MakeRegionFromImage(picture_));
    }
    QCoreApplication::processEvents();
    TranslateForm(this);

    ui_->LabelVersion->setText(QString::fromStdString(FileVersionText("")));
    ui_->NameLabel->setText(QString::fromStdString(BrandAttributes.ProductName));
    ui_->NameExLabel->setText(TranslateText(QString::fromStdString(BrandAttributes.ProductDescription)));
    FitLabel(ui_->NameLabel, width());
    FitLabel(ui_->NameExLabel, width());
    ui_->LicenseLabel->setText(TranslateText(QString::fromStdString(BrandAttributes.UsageNotice)));

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    // Lets the logo be painted before the start-up occupies this thread.
    QCoreApplication::processEvents();

    // A missing Form1 counts as a failed start-up.
    startedUp_ = Form1 && CoreStartUp(*Form1);
    if (!startedUp_) {
        // The failure has been reported; the program ends without a main window.
        QCoreApplication::exit(0);
        close();
        return;
    }
    // The first show runs TForm1::FormShow, which starts the main timer, still inside this
    // constructor.
    Form1->show();
    Form1->raise();
    Form1->activateWindow();
    close();
}

void TFormStartLogo::paintEvent(QPaintEvent*)
{
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), picture_);
}

// A click during the start-up closes only the logo; the start-up goes on.
void TFormStartLogo::mousePressEvent(QMouseEvent*) { close(); }

void TFormStartLogo::keyPressEvent(QKeyEvent* event)
{
    // As the About box, Escape closes it as a click does.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
