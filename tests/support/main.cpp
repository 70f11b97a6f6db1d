// Shared main of every test program: a QApplication exists before any test runs, so window
// tests and logic tests that post to the GUI thread need no set-up of their own. Unscripted
// questions are answered by the cautious scripted service, so no test ever waits for a person.
#include "common/Numbers.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InitNumberFormats();
    SetDialogService(std::make_shared<ScriptedDialogs>());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
