// Precompiled for the widget test programs.
#pragma once
#include "test.h"
#include "widgets.h"

#include <QTest>
