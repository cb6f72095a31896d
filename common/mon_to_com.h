// The monitor-to-comport association file, MonToCom.txt.
#pragma once

void ReadMonToComFromFile();
void UpdateAllVideoComAssociation();
void UpdateCurrentVideoComAssociation();
void writeMonToCom();
