// Storing an accepted calibration in the touch controller's NVRAM.
#pragma once

void writeNvram();
