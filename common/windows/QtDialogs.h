// The dialog service of the program: Qt's message boxes and file, folder, colour and text dialogs.
// The program installs it at start (SetDialogService); tests install a scripted one instead.
#pragma once

#include "common/Dialogs.h"

#include <memory>

std::shared_ptr<DialogService> MakeQtDialogService();
