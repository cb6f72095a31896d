// The touch controller models, keyed by the type code that a controller
// reports in its diagnostics block.
#pragma once

#include <cstdint>

#include "state/runstate.h"

struct ControllerModel {
    std::uint8_t typeCode;
    const char* modelLabel;
    std::int32_t nvramFlag;    // stores its calibration with the first NVRAM sequence
    std::int32_t nvramIrFlag;  // stores its calibration with the second NVRAM sequence
};

// The model for a type code as the given utility knows it. A code that the
// utility does not list gets the "Not Available" model with no storage, so a
// controller of an unknown model can still be calibrated.
const ControllerModel& controllerModel(std::uint8_t typeCode, kiv::Utility utility);
