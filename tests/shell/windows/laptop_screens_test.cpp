// Every window of the program on a laptop's screen, in both interface languages: each lies inside
// the available area with its frame and its minimum size, shows its texts whole where it has room
// for them (the main window beside the drive's automatic control panel, which it shows whole), and
// Qt's own texts (the standard buttons) speak the interface's language.
//
// A screen's size is fixed when the application starts, so the test runs itself once per screen,
// the child on an offscreen screen of that size; the child walks the windows in both languages.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ProgramFixture.h"
#include "common/windows/WidgetHelpers.h"
#include "canopen/AccessLevels.h"
#include "canopen/ErrorReporter.h"
#include "common/Language.h"
#include "AutomaticPanel.h"
#include "panels/windows/ControlPanelsHost.h"
#include "support/ScriptedDialogs.h"
#include "support/ToolTipAt.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTabWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeView>

namespace {

struct Screen {
    int width;
    int height;
};
constexpr Screen kScreens[] = {{1280, 800}, {1366, 768}};
constexpr const char* kScreenVariable = "MOVARA_WALK_SCREEN";

// The windows the menus open (and the main window), by the command that opens them.
struct MenuWindow {
    const char* command;
    const char* window;
};
constexpr MenuWindow kWindows[] = {
    {"main window", "Form1"},
    {"Файл → Перенос параметров → Сохранить в файл", "FormParamSave"},
    {"Файл → Перенос параметров → Загрузить из файла", "FormParamLoad"},
    {"Файл → Уровень доступа", "FormAccessLevel"},
    {"Сервис → Параметры модуля связи", "FormConnectParametrs"},
    {"Сервис → Настройки", "FormSettings"},
    {"Сервис → Профили устройств", "FormProfiles"},
    {"Сервис → Банки аварий и событий", "FormLogs"},
    {"Сервис → Тестирование", "FormTestMode"},
    {"Сервис → Работа с SD-картой", "FormSDRead"},
    {"Сервис → Программирование → Программатор v1", "FormProgrammer"},
    {"Сервис → Программирование → Программатор v2", "FormProgrammerV2"},
    {"Сервис → Программирование → Сгенерировать C-файл", "FormGenC"},
    {"Сервис → Программирование → Активировать CAN-загрузчик", "BootloaderActivatorForm"},
    {"Сервис → Групповые операции", "FormGroupOperations"},
    {"Сервис → TCP сервер", "FormTCPServer"},
    {"Утилиты → Сравнение параметров", "FormParamsCompare"},
    {"Помощь → О программе", "FormStartLogo"},
    {"status bar → error journal", "ErrorsLogForm"},
    {"oscilloscope → save", "FormOsSave"},
    {"oscilloscope → trigger", "FormScopeTrigger"},
    {"grid → element information", "FormQuickInfo"},
    {"access level → temporary level", "FormTempAccessLevelPassword"},
};

QWidget* TopLevel(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name) return w;
    return nullptr;
}

QString Where(const QWidget* w)
{
    QStringList path;
    for (const QWidget* p = w; p; p = p->isWindow() ? nullptr : p->parentWidget())
        if (!p->objectName().isEmpty() && !p->objectName().startsWith("qt_")) path.prepend(p->objectName());
    return path.join('/');
}

QString TextOf(const QString& text)
{
    // A rich text or a mnemonic shows without its markup.
    if (Qt::mightBeRichText(text)) {
        QTextDocument doc;
        doc.setHtml(text);
        return doc.toPlainText();
    }
    QString plain = text;
    return plain.replace("&&", "\x01").remove('&').replace("\x01", "&");
}

// Texts of a shown window cut while there is room: labels and buttons narrower than their text,
// grid cells narrower than their text while the grid leaves width empty.
QStringList CutTexts(QWidget* window)
{
    QStringList cut;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->wordWrap() || label->text().isEmpty()) continue;
        // An eliding label shows its whole text as a tooltip.
        if (ElidesWhenCut(label)) continue;
        const QString text = TextOf(label->text());
        int widest = 0;
        for (const QString& line : text.split('\n')) widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
        const int room = label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
        if (widest > room)
            cut << QString("label %1 \"%2\": %3 px in %4").arg(Where(label), text).arg(widest).arg(room);
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->text().isEmpty() || qobject_cast<QToolButton*>(button)) continue;
        if (!qobject_cast<QPushButton*>(button) && !qobject_cast<QCheckBox*>(button) && !qobject_cast<QRadioButton*>(button))
            continue;
        const int needed = button->fontMetrics().horizontalAdvance(TextOf(button->text()));
        const int frame = qobject_cast<QPushButton*>(button) ? 8 : button->sizeHint().width() - needed;
        if (button->width() < needed + frame - 1)
            cut << QString("button %1 \"%2\": %3 px in %4").arg(Where(button), TextOf(button->text())).arg(needed + frame).arg(button->width());
    }
    for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
        if (!edit->isVisible() || edit->text().isEmpty() || !edit->inputMask().isEmpty()) continue;
        // A line edit's frame and margins: what its size hint adds to its 17 characters.
        const int frame = edit->sizeHint().width() - edit->fontMetrics().horizontalAdvance(QString(17, 'x'));
        const int needed = edit->fontMetrics().horizontalAdvance(edit->text()) + frame;
        // Numbers and short values are to be read whole; long texts scroll.
        if (edit->text().size() <= 8 && needed > edit->width())
            cut << QString("field %1 \"%2\": %3 px in %4").arg(Where(edit), edit->text()).arg(needed).arg(edit->width());
    }
    // Every page of a window is in sight: its tab lies in the bar, and a caption cut for room shows
    // whole as its tooltip. Only the main window's row of nodes, which grows with the network, may
    // scroll.
    for (QTabBar* tabs : window->findChildren<QTabBar*>()) {
        if (!tabs->isVisible() || tabs->usesScrollButtons()) continue;
        for (int i = 0; i < tabs->count(); ++i) {
            if (!tabs->isTabVisible(i)) continue;
            const QString text = TextOf(tabs->tabText(i));
            if (!tabs->rect().contains(tabs->tabRect(i)))
                cut << QString("tab %1 \"%2\": outside its bar").arg(Where(tabs), text);
            else if (TabTextCut(tabs, i) && ToolTipAt(tabs, tabs->tabRect(i).center()) != text)
                cut << QString("tab %1 \"%2\": cut without its tooltip").arg(Where(tabs), text);
        }
    }
    for (QTabBar* tabs : window->findChildren<QTabBar*>()) {
        if (!tabs->isVisible() || !tabs->usesScrollButtons()) continue;
        if (tabs->count() > 3 && qobject_cast<QMainWindow*>(window)) continue;
        int needed = 0;
        for (int i = 0; i < tabs->count(); ++i) needed += tabs->tabRect(i).width();
        if (needed > tabs->width())
            cut << QString("tabs %1: %2 px behind scroll arrows in %3 (window %4 px, room %5)")
                       .arg(Where(tabs))
                       .arg(needed)
                       .arg(tabs->width())
                       .arg(window->width())
                       .arg(WindowClientRoom(window).width());
    }
    // Every symbol of a button or label is one its font has (else the user sees an empty box).
    QList<QWidget*> texts;
    for (QLabel* label : window->findChildren<QLabel*>()) texts << label;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) texts << button;
    for (QWidget* w : texts) {
        const auto* label = qobject_cast<QLabel*>(w);
        const QString text = label ? label->text() : static_cast<QAbstractButton*>(w)->text();
        const QFontMetrics metrics(w->font());
        for (const uint c : text.toUcs4())
            if (c > 0x7F && !QChar::isSpace(c) && !metrics.inFontUcs4(c))
                cut << QString("%1 \"%2\": U+%3 is not in its font").arg(Where(w), text).arg(c, 4, 16, QChar('0'));
    }
    for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>()) {
        if (!view->isVisible() || !view->model()) continue;
        QHeaderView* header = nullptr;
        if (auto* table = qobject_cast<QTableView*>(view)) header = table->horizontalHeader();
        if (auto* tree = qobject_cast<QTreeView*>(view)) header = tree->header();
        if (!header || header->count() == 0) continue;
        int used = 0;
        for (int c = 0; c < header->count(); ++c)
            if (!header->isSectionHidden(c)) used += header->sectionSize(c);
        // A stretched last column fills the view: it counts with what it needs.
        const int last = header->logicalIndex(header->count() - 1);
        if (header->stretchLastSection()) used += ColumnContentWidth(view, last) - header->sectionSize(last);
        if (used >= view->viewport()->width()) continue;
        // A cut cell is readable where the grid shows cut cells whole as tooltips, or where the
        // cell's own tooltip is its text.
        const bool cellsReadable = ToolTipShowsCutText(view->viewport());
        for (int c = 0; c < header->count(); ++c) {
            if (header->isSectionHidden(c)) continue;
            const QString where = QString("grid %1 column %2").arg(Where(view)).arg(c);
            const int room = header->sectionSize(c);
            if (!header->isHidden() && header->sectionSizeHint(c) > room + 1)
                cut << QString("%1: header %2 px in %3").arg(where).arg(header->sectionSizeHint(c)).arg(room);
            if (cellsReadable || ColumnContentWidth(view, c) <= room + 1) continue;
            for (int row = 0; row < view->model()->rowCount(); ++row) {
                const QModelIndex cell = view->model()->index(row, c);
                const QString text = cell.data(Qt::DisplayRole).toString();
                if (view->fontMetrics().horizontalAdvance(text) + 6 > room && cell.data(Qt::ToolTipRole).toString() != text) {
                    cut << QString("%1 \"%2\": in %3 px beside %4 px empty").arg(where, text).arg(room).arg(view->viewport()->width() - used);
                    break;
                }
            }
        }
    }
    return cut;
}

// The program on the simulated network with the first drive's dictionary loaded, an object on the
// parameter page, a few elements on the monitor and a long line in the error journal.
void WalkWindows(int language)
{
    SCOPED_TRACE(language == 0 ? "Russian" : "English");
    ScopedDialogs dialogs;
    // As the program does before its first window.
    KeepWindowsOnScreen();
    ProgramOnSimNet program(language);
    ASSERT_TRUE(program.Start());
    TForm1& form = *program.form;
    ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
    ASSERT_TRUE(program.LoadTab(0));
    CurrentAccess.Level = ACCESS_MASTER;
    EXPECT_TRUE(program.ChooseObject(0x2002));
    for (const auto& [index, sub] : {std::pair{0x2002, 1}, {0x2002, 3}, {0x2401, 2}})
        MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(3, program.Abs(index, sub));
    for (int t = 0; t < 4; ++t) program.Tick();
    ReportError("Узел 3: ошибка чтения объекта 0x2002.03 при загрузке словаря, ответ устройства не получен вовремя", false);
    ShowAutomaticPanel(program);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_NE(form.PanelsHost, nullptr);
    ASSERT_GT(form.PanelsHost->MainAreaWidth(), 0);
    if (language == 1) {
        // The English interface shows no Russian text that the program makes up itself: the
        // automatic profile's name and its panel's captions.
        const TProfileFull automatic = MakeAutomaticProfile(CO_OD[3], DeviceList[0].productCode, DeviceList[0].revision);
        EXPECT_FALSE(NeedsTranslation(automatic.FileName)) << automatic.FileName;
        QStringList russian;
        for (QWidget* w : form.PanelsHost->ComponentsArea()->findChildren<QWidget*>()) {
            QString text;
            if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
            if (NeedsTranslation(text.toStdString())) russian << text;
        }
        EXPECT_TRUE(russian.isEmpty()) << russian.join(", ").toStdString();
    }

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QMargins allowance = WindowFrameAllowance();
    for (const MenuWindow& entry : kWindows) {
        SCOPED_TRACE(entry.command);
        QWidget* window = TopLevel(entry.window);
        ASSERT_NE(window, nullptr) << entry.window;
        window->show();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        const QMargins frame = window->windowFlags() & Qt::FramelessWindowHint ? QMargins() : allowance;
        // The frame as known lies on the screen, and the window leaves room for the frame a window
        // manager may give it (the walk under a window manager: the screenshot test).
        EXPECT_TRUE(area.contains(window->frameGeometry()))
            << entry.window << " at " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
            << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " on " << area.width() << "x"
            << area.height();
        EXPECT_LE(window->width() + frame.left() + frame.right(), area.width()) << entry.window;
        EXPECT_LE(window->height() + frame.top() + frame.bottom(), area.height()) << entry.window;
        // What the window's content needs, not only what the window was told.
        QSize least = window->minimumSize();
        if (window->layout()) least = least.expandedTo(window->layout()->totalMinimumSize());
        EXPECT_LE(least.width() + frame.left() + frame.right(), area.width()) << entry.window;
        EXPECT_LE(least.height() + frame.top() + frame.bottom(), area.height()) << entry.window;
        QStringList cut = CutTexts(window);
        // The main window's pages, each in turn; beside each the control panel's area shows its
        // components whole, without scrolling sideways.
        if (auto* pages = window->findChild<QTabWidget*>("PageControlMainTabs")) {
            const int shown = pages->currentIndex();
            for (int page = 0; page < pages->count(); ++page) {
                if (!pages->isTabVisible(page)) continue;
                if (page != shown) {
                    pages->setCurrentIndex(page);
                    for (int i = 0; i < 5; ++i) QApplication::processEvents();
                    cut << CutTexts(window);
                }
                const QScrollArea* panel = form.ui()->ControlPanelScrollBox;
                const int needed = form.PanelsHost->ComponentsArea()->width();
                if (!panel->isVisible() || panel->viewport()->width() < needed || panel->horizontalScrollBar()->isVisible())
                    cut << QString("control panel beside page \"%1\": %2 px in %3").arg(pages->tabText(page)).arg(needed).arg(
                               panel->isVisible() ? panel->viewport()->width() : 0);
            }
            pages->setCurrentIndex(shown);
        }
        const int title = std::min(WindowTitleWidth(window), area.width() - frame.left() - frame.right());
        if (window->width() < title && window->maximumWidth() >= title)
            cut << QString("title \"%1\": %2 px in %3").arg(window->windowTitle()).arg(title).arg(window->width());
        EXPECT_TRUE(cut.isEmpty()) << entry.window << ":\n  " << cut.join("\n  ").toStdString();
        if (window != &form) window->hide();
    }

    // The access-level window in its small state (the user's level) shows its title whole too.
    {
        CurrentAccess.Level = ACCESS_USER;
        QWidget* access = TopLevel("FormAccessLevel");
        ASSERT_NE(access, nullptr);
        access->show();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        const QMargins frame = WindowFrameAllowance();
        const int title = std::min(WindowTitleWidth(access), area.width() - frame.left() - frame.right());
        EXPECT_GE(access->width(), title) << "title \"" << access->windowTitle().toStdString() << "\" in the small state";
        access->hide();
        CurrentAccess.Level = ACCESS_MASTER;
    }

    // Qt's own texts: a message box's standard buttons.
    QMessageBox box(QMessageBox::Question, "?", "?", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    const QString yes = TextOf(box.button(QMessageBox::Yes)->text());
    const QString cancel = TextOf(box.button(QMessageBox::Cancel)->text());
    if (language == 0) {
        EXPECT_EQ(yes, "Да");
        EXPECT_EQ(cancel, "Отмена");
    } else {
        EXPECT_EQ(yes, "Yes");
        EXPECT_EQ(cancel, "Cancel");
    }
}

TEST(LaptopScreens, EveryWindowFitsWithItsFrameAndShowsItsTextsWhole)
{
    const QString screen = qEnvironmentVariable(kScreenVariable);
    if (!screen.isEmpty()) {
        // The child: the walk on this screen, in both languages.
        const QSize size = QGuiApplication::primaryScreen()->size();
        ASSERT_EQ(QString("%1x%2").arg(size.width()).arg(size.height()), screen);
        for (const int language : {0, 1}) WalkWindows(language);
        return;
    }
    for (const Screen& s : kScreens) {
        const QString name = QString("%1x%2").arg(s.width).arg(s.height);
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString config = dir.filePath("screen.json");
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": %1, "height": %2, )"
                           R"("logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1.0}]})")
                       .arg(s.width)
                       .arg(s.height)
                       .toUtf8());
        file.close();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
        env.insert(kScreenVariable, name);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=LaptopScreens.EveryWindowFitsWithItsFrameAndShowsItsTextsWhole"});
        ASSERT_TRUE(child.waitForStarted());
        // Bounded only so that a hang cannot stop the run; ctest's own limit is the same.
        child.waitForFinished(280000);
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    }
}

}  // namespace
