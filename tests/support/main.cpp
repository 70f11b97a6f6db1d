// Shared main of every test program: the application object exists before any test runs, so tests
// that post to the GUI thread need no set-up of their own: a QApplication for the windows' tests
// (MOVARA_TEST_WINDOWS), a QGuiApplication for logic, which has no widget. Unscripted questions are
// answered by the cautious scripted service, so no test ever waits for a person.
#include "common/Numbers.h"
#include "support/ScriptedDialogs.h"

#ifdef MOVARA_TEST_WINDOWS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApplication app(argc, argv);
    InitNumberFormats();
    SetDialogService(std::make_shared<ScriptedDialogs>());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
