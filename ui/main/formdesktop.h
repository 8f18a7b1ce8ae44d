// The UI desktop a dialog keeps its placement and tree columns in: the current layout's, or,
// before the window chose one, the one of the layout setting. nullptr without program settings.
#pragma once

class TZEVBUIDesktop;

TZEVBUIDesktop* FormDesktop();
