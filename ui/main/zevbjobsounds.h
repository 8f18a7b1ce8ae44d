// The sounds offered for the three job events when the settings name none: the installed sound
// theme's files ($XDG_DATA_HOME and $XDG_DATA_DIRS, "sounds/freedesktop/stereo") that the
// program's player can play: "paplay" plays the theme's Ogg and wave files, "aplay" wave files
// only. Empty when no player or no such file is there.
#pragma once
#include <QString>

enum TZEVBJobSound { jsJobStarted, jsJobSucceeded, jsJobFailed };

// Windows form; empty when there is none.
QString DefaultJobSoundFile(TZEVBJobSound sound);
