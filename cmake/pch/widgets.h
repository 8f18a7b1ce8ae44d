// Precompiled for the desktop libraries and their tests: the common headers and the widgets'.
#pragma once
#include "core.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
