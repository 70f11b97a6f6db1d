// The precompiled headers of the test programs of windows.
#include "Windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
