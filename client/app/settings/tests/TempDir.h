// The client tests' temporary folder: the shared one, under the name these tests use.
#pragma once

#include "tests/support/TempDir.h"

using TempDir = zelvo::test::TempDir;
