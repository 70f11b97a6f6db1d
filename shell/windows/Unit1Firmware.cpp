// What the firmware windows ask of the main window.
#include "shell/ProgramInfo.h"
#include "shell/windows/Unit1.h"

std::string TForm1::ProductName() const { return BrandAttributes.ProductName; }
