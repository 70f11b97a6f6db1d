// The shared main of the windows' tests: the same main, with a QApplication.
#define MOVARA_TEST_WINDOWS
#include "main.cpp"
