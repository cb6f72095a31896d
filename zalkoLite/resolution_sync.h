// Keeps the display resolution recorded in config.txt equal to the one xrandr
// reports. Runs once, first thing in the lite utility.
#pragma once

void ReadVideoDevicesInfoFromConfigFile(int* width, int* height);
int GetCurrentScreenResolution(int* width, int* height);
void UpdateScreenResolutionToConfigFile(int width, int height);

// The whole sync: read, ask xrandr, rewrite and report when they differ.
void SyncDisplayResolution();
