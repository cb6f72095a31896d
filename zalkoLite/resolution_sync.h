// Keeps the display resolution recorded in config.txt equal to the one xrandr
// reports. Runs once, first thing in the lite utility.
#pragma once

// Fills the recorded resolution; 1280 x 1024 stand where the file or a key
// is missing. -1, with one line on standard error, when config.txt exists
// but cannot be read (the values are then the defaults), else 0.
int ReadVideoDevicesInfoFromConfigFile(int* width, int* height);
// Fills the resolution of the first connected output; 0 or -1.
int GetCurrentScreenResolution(int* width, int* height);
// Rewrites the two resolution lines through the temporary copy. 0 when the
// configuration file now holds the copy, -1 when it was left as it was.
int UpdateScreenResolutionToConfigFile(int width, int height);

// The whole sync: read, ask xrandr, rewrite and report when they differ.
void SyncDisplayResolution();
