// Puts the profile editor behind the main program's dialog runners: editing a profile or the
// template, the new-profile wizard and the item editor.
#pragma once

void InstallProfileEditor();
