// Precompiled for the test programs: the common headers and the test framework's.
#pragma once
#include "core.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
