// The program's own files and texts: debug logs kept five days, the log name of a start, the
// product strings and the logo's labels that must fit.
#include "common/DateTime.h"
#include "common/Language.h"
#include "common/Paths.h"
#include "shell/windows/Movara.h"
#include "shell/windows/StartLogo.h"
#include "support/TestDirs.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace {

TEST(DebugLogs, OnlyDatedLogsOlderThanFiveDaysGo)
{
    ScratchExeDir dir;
    const char* const names[] = {
        "2026-12-04_10;00;00.log",  // the date counts from midnight: 5.000012 days at the later start
        "2026-12-05_23;59;59.log",  // newer
        "2020-01-01_x.log",         // old
        "20x6-12-01_10;00;00.log",  // not a date
        "2026-13-01_10;00;00.log",  // no such month
        "2026-12-01_notes.txt",     // not a log
        "2026-12-01.log",           // no "_"
    };
    for (const char* n : names) dir.Write(std::string("debug_logs/") + n, "x");
    auto exists = [&](const char* n) { return fs::exists(dir / "debug_logs" / n); };

    DeleteOldDebugLogs(dir / "debug_logs", EncodeDateTime(2026, 12, 9, 0, 0, 0));
    EXPECT_TRUE(exists(names[0])) << "exactly five days is kept";
    DeleteOldDebugLogs(dir / "debug_logs", EncodeDateTime(2026, 12, 9, 0, 0, 1));
    EXPECT_FALSE(exists(names[0]));
    EXPECT_TRUE(exists(names[1]));
    EXPECT_FALSE(exists(names[2]));
    for (int i = 3; i < 7; ++i) EXPECT_TRUE(exists(names[i])) << names[i];
    DeleteOldDebugLogs(dir / "missing", EncodeDateTime(2026, 12, 9));  // nothing to do, nothing thrown
}

TEST(DebugLogs, EachStartWritesALogNamedByItsTime)
{
    EXPECT_EQ(DebugLogFileName(EncodeDateTime(2026, 3, 7, 9, 5, 1)), "debug_logs\\2026-03-07_09;05;01.log");
}

TEST(BrandAttributes, ComeFromTheProgramsResources)
{
    LoadBrandAttributes();
    EXPECT_EQ(BrandAttributes.ProductName, "Movara");
    EXPECT_FALSE(BrandAttributes.ProductDescription.empty());
    EXPECT_FALSE(BrandAttributes.Requisites.empty());
    EXPECT_EQ(LoadResourceString(104), "");
    EXPECT_EQ(MakeProgramTitle(), "Movara v.1.0.0");
    // The usage notice is shown through the dictionary: it has an English text.
    ScratchExeDir dir;
    LoadDictionary((fs::path(MOVARA_BIN_DIR) / "lang_dict.xml").string(), 1);
    const QString english = TranslateText(QString::fromStdString(BrandAttributes.UsageNotice));
    LoadDictionary("", 0);
    EXPECT_FALSE(english.isEmpty());
    EXPECT_FALSE(NeedsTranslation(english.toStdString())) << english.toStdString();
}

TEST(StartLogo, ALabelTooWideForTheLogoShrinksUntilItsMarginsFit)
{
    QWidget logo;
    QLabel label(&logo);
    label.move(30, 10);
    QFont font = label.font();
    font.setPointSize(40);
    label.setFont(font);
    label.setText("A product name far too long for any logo of this size");
    TFormStartLogo::FitLabel(&label, 520);
    const int width = QFontMetrics(label.font()).horizontalAdvance(label.text());
    EXPECT_LT(label.font().pointSize(), 40);
    EXPECT_LE(30 + width, 520 - 30);
    // A label that fits keeps its size.
    label.setText("Movara");
    font.setPointSize(12);
    label.setFont(font);
    TFormStartLogo::FitLabel(&label, 520);
    EXPECT_EQ(label.font().pointSize(), 12);
}

}  // namespace
