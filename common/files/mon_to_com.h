// The monitor-to-comport association file, MonToCom.txt: which video screen
// each serial touchscreen, named by its port, belongs to.
#pragma once

#include "files/mon_to_com_format.h"

// The records of the last read, in file order. Lines past the table's
// capacity are ignored.
extern MonToComRecord MonToCom[kiv::montocom::kMaxRecords];
extern int MonToComCount;
// 1 when the last read gave at least one record, else 0.
extern int MonToComInfoValid;

void ReadMonToComFromFile();
void UpdateAllVideoComAssociation();
void UpdateCurrentVideoComAssociation();
void writeMonToCom();
