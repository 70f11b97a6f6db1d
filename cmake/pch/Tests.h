// The precompiled headers of the test programs of logic (QtTest is left out: some tests set its
// macros before they include it).
#include "Logic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
