// The access level in the main window: the menu item of the level window, the question when the
// level is too low, the level of the last run restored when the window is first shown, and the
// countdown of a temporary level in the caption.
#include "shell/windows/Unit1.h"

#include "canopen/DeviceList.h"
#include "canopen/DeviceTabs.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "canopen/RequestLayer.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "shell/windows/Movara.h"
#include "shell/windows/UnitAccessLevel.h"
#include "shell/windows/UnitAskForPassword.h"
#include "ui_Unit1.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kCountdownMs = 1000;
constexpr double kSecondsPerDay = 86400.0;

}  // namespace

void TForm1::InitAccessArea()
{
    TempAccessLevelTimer = new QTimer(this);
    TempAccessLevelTimer->setObjectName("TempAccessLevelTimer");
    TempAccessLevelTimer->setInterval(kCountdownMs);
    connect(TempAccessLevelTimer, &QTimer::timeout, this, &TForm1::TempAccessLevelTimerTimer);
    ui_->ItemAccessLevel->setVisible(true);
    connect(ui_->ItemAccessLevel, &QAction::triggered, this, &TForm1::ItemAccessLevelClick);
}

void TForm1::ItemAccessLevelClick()
{
    if (FormAccessLevel) FormAccessLevel->Execute();
}

void TForm1::AskForAccessLevelChange(const QString& text)
{
    if (MessageBox(text + TranslateText("\nХотите сменить уровень доступа?"), TranslateText("Низкий уровень доступа"),
                   MsgButtons::YesNo, MsgIcon::Question) == MsgResult::Yes)
        ItemAccessLevelClick();
}

bool TForm1::RequireServiceLevel(const char* russianText)
{
    if (LevelAllowsServiceCommands(CurrentAccess.Level)) return true;
    AskForAccessLevelChange(TranslateText(russianText));
    return false;
}

void TForm1::RestoreAccessLevel()
{
    const int level = CurrentAccess.Level;
    if (level == ACCESS_ADJUSTER || level == ACCESS_MASTER) {
        if (!CurrentAccess.AskPassword) return;
        // Until the password is given the level is "Пользователь"; the file keeps the saved level.
        CurrentAccess.Level = ACCESS_USER;
        if (FormAskForPassword && FormAskForPassword->Ask(LevelDigest(CurrentAccess, level))) {
            CurrentAccess.Level = static_cast<uint8_t>(level);
            SaveAccessBlock();
        }
        LogLineF(4, "TForm1::RestoreAccessLevel: level %d", CurrentAccess.Level);
        return;
    }
    if (IsTemporaryLevel(level)) {
        // The countdown decides at its first tick whether the grant is still valid.
        TempAccessLevelTimer->start();
        return;
    }
    if (level != ACCESS_USER) {
        CurrentAccess.Level = ACCESS_USER;
        SaveAccessBlock();
    }
    TempAccessLevelTimer->stop();
}

void TForm1::TempAccessLevelTimerTimer()
{
    const QString title = QString::fromStdString(MakeProgramTitle());
    const int level = CurrentAccess.Level;
    if (!IsTemporaryLevel(level)) {
        setWindowTitle(title);
        TempAccessLevelTimer->stop();
        return;
    }
    if (CurrentAccess.SecondsLeft > 0) --CurrentAccess.SecondsLeft;
    const TDateTime now = AccessClock();
    int64_t remaining = 0;
    // A clock set before the grant or past its expiry ends it.
    if (now >= CurrentAccess.GrantTime && now <= CurrentAccess.ExpiryTime)
        remaining = static_cast<int64_t>(std::trunc((CurrentAccess.ExpiryTime - now) * kSecondsPerDay));
    remaining = std::min<int64_t>(remaining, CurrentAccess.SecondsLeft);
    if (remaining <= 0) {
        setWindowTitle(title);
        TempAccessLevelTimer->stop();
        CurrentAccess.Level = ACCESS_USER;
        SaveAccessBlock();
        LogLine(4, "TForm1::TempAccessLevelTimerTimer: the temporary level ended");
        if (CurrentNodeRecord()) ApplyDeviceProfile();
        return;
    }
    const int seconds = static_cast<int>(remaining);
    const std::string suffix = level == ACCESS_TEMP_ADJUSTER
                                   ? FormatTranslated(" [режим наладчика закончится через %d сек]", seconds)
                                   : FormatTranslated(" [мастер-режим закончится через %d сек]", seconds);
    setWindowTitle(title + QString::fromStdString(suffix));
}

void TForm1::AccessLevelWindowClosed()
{
    const int node = CurrentNode.load();
    if (node > 0 && node < kNodeCount) MUF_CLEAR_MONITOR_REQUEST_LIST(static_cast<uint8_t>(node));
    // Rebuilding the tree leaves the core idle: a running dictionary load or non-volatile command
    // would be abandoned, so the tree waits until the core is idle.
    if (MUF_CO_State.load() != STATE_NORMAL) {
        accessViewsStale_ = true;
        return;
    }
    RefreshAccessViews();
}

void TForm1::RefreshAccessViews()
{
    accessViewsStale_ = false;
    if (!CurrentNodeRecord()) return;
    // Showing the tree applies the device profile again, its panels bound at the new level.
    ShowNodeOdTree();
}
