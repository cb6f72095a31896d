// The shared engine of both utilities: driver link, device inventory, touch
// capture, calibration, controller storage and the association file.
#pragma once

#include "calibration.h"
#include "channel.h"
#include "mon_to_com.h"
#include "nvram.h"
#include "records.h"
#include "runstate.h"
#include "touch_capture.h"
#include "touch_screens.h"
#include "video_screens.h"
