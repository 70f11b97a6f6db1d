// Keeping an oscillogram from the running program: the save window's pictures, tables and
// descriptions through the scripted file dialog (default names, cancel, a folder that cannot be),
// the choices kept for the next run, the picture with its legend and the light scheme, and the
// clipboard.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "shell/windows/ProgramFixture.h"
#include "common/Cp1251.h"
#include "scope/windows/ScopePage.h"
#include "scope/windows/UnitOsSave.h"
#include "support/BusClock.h"
#include "support/ScriptedDialogs.h"
#include "ui_UnitOsSave.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>

namespace {

constexpr int kNode = 3;

struct ExportWindow : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(program.Start());
        form = program.form;
        form->resize(1100, 760);
        ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
        ASSERT_TRUE(program.LoadTab(0));
        page = form->ScopePage;
        scope = page->Scope();
        scope->SetClock(&clock);
        for (int sub : {1, 3}) page->PutOnFreeChannel(kNode, program.Abs(0x2002, sub));
        form->ui()->PageControlMainTabs->setCurrentWidget(form->ui()->TabSheet4);
        for (int t = 0; t < 6; ++t) program.Tick();
        ASSERT_NE(FormOsSave, nullptr);
        ErrorsJournal().Clear();
    }
    void TearDown() override
    {
        ProgramSettings.InvertOscWindow = false;
        if (scope) scope->SetClock(nullptr);
    }

    // The save window as the user fills it, saved to `file` (cancelled when empty).
    void Save(QRadioButton* kind, const QString& file)
    {
        FormOsSave->show();
        kind->click();
        if (file.isEmpty()) dialogs->Answer(MsgResult::Cancel);
        else dialogs->AnswerPath(file);
        FormOsSave->ui()->Button1->click();
    }
    QString Scratch(const std::string& name) const { return QString::fromStdString(PathText(program.dir / name)); }

    ProgramOnSimNet program;
    ScopedDialogs dialogs;
    const BusClock clock;
    TForm1* form = nullptr;
    TScopePage* page = nullptr;
    Toscilloscope* scope = nullptr;
};

TEST_F(ExportWindow, APictureAndItsDescriptionUnderTheDefaultName)
{
    scope->captureTime = EncodeDateTime(2024, 3, 7, 10, 15, 0);
    scope->SetKind('B');
    scope->captureComplete = true;  // as a completed download leaves it
    Ui::TFormOsSave& ui = *FormOsSave->ui();
    Save(ui.RadioButtonPic, Scratch("2024-03-07_10;15;00.bmp"));
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_TRUE(dialogs->asked[0].initialPath.endsWith("2024-03-07_10;15;00.bmp")) << dialogs->asked[0].initialPath.toStdString();
    EXPECT_EQ(dialogs->asked[0].defaultSuffix, "bmp");
    EXPECT_FALSE(FormOsSave->isVisible());
    const QImage saved(Scratch("2024-03-07_10;15;00.bmp"));
    ASSERT_FALSE(saved.isNull());
    const int legend = (form->ui()->sgScopeVars->verticalHeader()->defaultSectionSize() + 1) * 3 + 1 + 4;
    EXPECT_EQ(saved.height(), scope->TraceHeight() + kScopeStatusHeight + legend - 3);
    EXPECT_EQ(saved.width(), scope->TraceWidth());
    const std::string text = program.dir.Read("2024-03-07_10;15;00.bmp.txt");
    EXPECT_NE(text.find(Utf8ToCp1251("Режим осциллографирования: выборка")), std::string::npos);
    EXPECT_NE(text.find(Utf8ToCp1251("Время загрузки осциллограммы: 2024-03-07 10:15:00")), std::string::npos);
    EXPECT_EQ(FormOsSave->InitialDir, QString::fromStdString(PathText(program.dir.path())));

    // The window offers only what the screen shows in the buffer kind.
    FormOsSave->show();
    EXPECT_FALSE(ui.AllData->isEnabled());
    EXPECT_TRUE(ui.OnScreen->isChecked());
    FormOsSave->hide();
}

TEST_F(ExportWindow, CancelWritesNothingAndAFolderThatCannotBeIsTold)
{
    Ui::TFormOsSave& ui = *FormOsSave->ui();
    Save(ui.RadioButtonPNG, QString());
    EXPECT_FALSE(FormOsSave->isVisible());
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(program.dir.path())) files += e.path().extension() == ".png";
    EXPECT_EQ(files, 0u);

    program.dir.Write("plain", "a file, not a folder");
    Save(ui.RadioButtonExcel, Scratch("plain/table.csv"));
    EXPECT_EQ(dialogs->Messages(), QStringList{"Не могу открыть файл"});
    EXPECT_EQ(scope->lastError, "File CSV creation error");
    EXPECT_FALSE(fs::exists(program.dir / "plain/table.csv.txt"));
    // A picture there is told the same way, and no description is written for it.
    for (QRadioButton* picture : {ui.RadioButtonPic, ui.RadioButtonPNG}) {
        dialogs->asked.clear();
        const std::string name = picture == ui.RadioButtonPic ? "plain/picture.bmp" : "plain/picture.png";
        Save(picture, Scratch(name));
        EXPECT_EQ(dialogs->Messages(), QStringList{"Не могу открыть файл"}) << name;
        EXPECT_FALSE(fs::exists(program.dir / (name + ".txt"))) << name;
    }

    // A table of the day with its description, in the chosen separators.
    ui.rbSymbol->click();
    ui.LE_Separator->setText(";");
    Save(ui.RadioButtonExcel, Scratch("day.csv"));
    const std::string table = program.dir.Read("day.csv");
    EXPECT_EQ(table.substr(0, 7), "t,\xec\xf1\xe5\xea;");  // "t,мсек" in windows-1251
    EXPECT_TRUE(fs::exists(program.dir / "day.csv.txt"));
    // An empty separator field stands for ";".
    ui.LE_Separator->clear();
    Save(ui.RadioButtonExcel, Scratch("day2.csv"));
    EXPECT_EQ(program.dir.Read("day2.csv").substr(0, 7), "t,\xec\xf1\xe5\xea;");
}

TEST_F(ExportWindow, OneKindOfFileIsAlwaysChosen)
{
    Ui::TFormOsSave& ui = *FormOsSave->ui();
    FormOsSave->show();
    auto chosen = [&] {
        QStringList names;
        for (QRadioButton* kind : {ui.RadioButtonPic, ui.RadioButtonPNG, ui.RadioButtonExcel})
            if (kind->isChecked()) names << kind->objectName();
        return names;
    };
    for (QRadioButton* kind : {ui.RadioButtonPNG, ui.RadioButtonExcel, ui.RadioButtonPic}) {
        kind->click();
        EXPECT_EQ(chosen(), QStringList{kind->objectName()});
        kind->click();  // the chosen one clicked again stays chosen
        EXPECT_EQ(chosen(), QStringList{kind->objectName()});
    }
    // The other choices of the window leave it alone.
    ui.rbSymbol->click();
    ui.OnScreen->click();
    EXPECT_EQ(chosen(), QStringList{"RadioButtonPic"});
    FormOsSave->reject();
}

TEST_F(ExportWindow, ASeparatorTheTableCannotCarryIsRefused)
{
    Ui::TFormOsSave& ui = *FormOsSave->ui();
    FormOsSave->show();
    ui.RadioButtonExcel->click();
    ui.rbSymbol->click();
    for (const char* refused : {"\u2192", "\u0100", "\""}) {
        dialogs->asked.clear();
        ui.LE_Separator->setText(QString::fromUtf8(refused));
        ui.Button1->click();
        ASSERT_EQ(dialogs->asked.size(), 1u) << refused << ": no file is asked for";
        EXPECT_TRUE(dialogs->asked[0].text.contains("нельзя использовать как разделитель")) << refused;
        EXPECT_TRUE(FormOsSave->isVisible());
    }
    // A character of windows-1251 beyond ASCII is written as its byte.
    ui.LE_Separator->setText("№");
    Save(ui.RadioButtonExcel, Scratch("numbered.csv"));
    EXPECT_EQ(program.dir.Read("numbered.csv").substr(0, 7), "t,\xec\xf1\xe5\xea\xb9");
}

TEST_F(ExportWindow, TheWindowKeepsItsChoicesForTheNextRun)
{
    Ui::TFormOsSave& ui = *FormOsSave->ui();
    Save(ui.RadioButtonPNG, Scratch("kept.png"));
    FormOsSave->show();
    ui.RadioButtonExcel->click();
    ui.OnScreen->click();
    ui.CSpinEditSampleTime->setValue(7);
    ui.RadioGroupNoDataItem1->setChecked(true);
    FormOsSave->reject();

    // A window made anew (the next run) reads them from "FormStorage.ini".
    TFormOsSave again(*page, form);
    Ui::TFormOsSave& kept = *again.ui();
    EXPECT_TRUE(kept.RadioButtonExcel->isChecked());
    EXPECT_TRUE(kept.OnScreen->isChecked());
    EXPECT_FALSE(kept.AllData->isChecked());
    EXPECT_EQ(kept.CSpinEditSampleTime->value(), 7);
    EXPECT_TRUE(kept.RadioGroupNoDataItem1->isChecked());
    EXPECT_EQ(again.InitialDir, FormOsSave->InitialDir);
    EXPECT_EQ(again.InitialDir, QString::fromStdString(PathText(program.dir.path())));
    EXPECT_FALSE(kept.GroupBoxExcelSave->isHidden());
    EXPECT_TRUE(kept.DecimationPanel->isHidden());
}

TEST_F(ExportWindow, TheLightSchemeComplementsTheSavedPicture)
{
    const QImage dark = page->Picture(true, true);
    ProgramSettings.InvertOscWindow = true;
    QImage light = page->Picture(true, true);
    ASSERT_EQ(dark.size(), light.size());
    const int traceAndStatus = scope->TraceHeight() + kScopeStatusHeight;
    light.invertPixels();
    EXPECT_EQ(light.copy(0, 0, light.width(), traceAndStatus), dark.copy(0, 0, dark.width(), traceAndStatus));
}

TEST_F(ExportWindow, TheClipboardTakesThePicture)
{
    page->CopyToClipboard(true);
    const QImage withLegend = QApplication::clipboard()->image();
    EXPECT_EQ(withLegend.convertToFormat(QImage::Format_RGB32), page->Picture(true, true));

    // Without the legend and without a cursor: the traces alone; a cursor adds the status line.
    page->CopyToClipboard(false);
    EXPECT_EQ(QApplication::clipboard()->image().height(), scope->TraceHeight());
    scope->SetCursorPoint(scope->TraceWidth() - 1, 50, 1);
    page->UpdateCursorCells(false);
    ASSERT_TRUE(scope->cursor1.active);
    page->CopyToClipboard(false);
    const QImage withStatus = QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(withStatus.height(), scope->TraceHeight() + kScopeStatusHeight);
    EXPECT_EQ(withStatus, page->Picture(true, true).copy(0, 0, withStatus.width(), withStatus.height()));
}

TEST_F(ExportWindow, TheDescriptionListsEveryGridRow)
{
    const std::vector<std::string> lines = FormOsSave->FillDescription();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0].rfind("Канал 1:    Maсштаб: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("Канал 2:    Maсштаб: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "Режим осциллографирования: непрерывный");
    EXPECT_EQ(lines[4], "Устройство: " + form->ui()->LabelDeviceName->text().toStdString());
    EXPECT_EQ(lines[5], "Номер узла: 3");

    // Without channels the grid's one row is a free channel.
    page->miDeleteAllScopeVarsClick();
    EXPECT_EQ(FormOsSave->FillDescription()[0], "Канал 1:    Свободен");
}

}  // namespace
