// Puts the profile editor behind the main program's dialog runners: editing a profile or the
// template, and the new-profile wizard.
#pragma once

void InstallProfileEditor();
