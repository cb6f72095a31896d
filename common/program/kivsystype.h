// The shared engine of both utilities: driver link, device inventory, touch
// capture, calibration, controller storage and the association file.
#pragma once

#include "calibration/calibration.h"
#include "calibration/nvram.h"
#include "calibration/touch_capture.h"
#include "devices/touch_screens.h"
#include "devices/video_screens.h"
#include "driver/channel.h"
#include "driver/records.h"
#include "files/mon_to_com.h"
#include "state/runstate.h"
