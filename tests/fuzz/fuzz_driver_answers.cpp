// The driver's answers into the touchscreen table. The input is a stream of
// answers as the enumeration and the identification would receive them:
// enumeration records until one says there are no more (or the table is
// full), then a diagnostics record for each present touchscreen. Whatever
// they hold, the table keeps within its entries and its texts terminated,
// and the listing prints it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "devices/controllers.h"
#include "devices/touch_screens.h"
#include "driver/records.h"
#include "fuzz_support.h"
#include "program/listing.h"
#include "state/runstate.h"

namespace {

// The next record of the stream, or false when the stream has run dry.
template <std::size_t N>
bool nextAnswer(const std::uint8_t*& data, std::size_t& size, wire::Record<N>& record) {
    if (size < N) return false;
    std::memcpy(record.data(), data, N);
    data += N;
    size -= N;
    return true;
}

void enumerate(const std::uint8_t*& data, std::size_t& size) {
    std::memset(touch, 0, sizeof touch);
    TouchScreenCount = 0;
    kiv::EnumTouchScreensRequest answer;
    while (TouchScreenCount < kiv::kMaxTouchScreens && nextAnswer(data, size, answer)) {
        if (answer.get(kiv::header::status) == kiv::kStatusNoTouchScreen) return;
        kiv::inventory::storeEnumerated(touch[TouchScreenCount], answer);
        ++TouchScreenCount;
    }
}

void identify(const std::uint8_t*& data, std::size_t& size) {
    TouchScreenActiveCount = 0;
    kiv::DiagnosticsRequest answer;
    for (int i = 0; i < TouchScreenCount; ++i) {
        if (touch[i].presence == 0 || !nextAnswer(data, size, answer)) continue;
        kiv::inventory::storeDiagnostics(touch[i], answer);
        kiv::inventory::markIdentified(touch[i]);
        ++TouchScreenActiveCount;
    }
}

void checkTable() {
    fuzz::require(TouchScreenCount >= 0 && TouchScreenCount <= kiv::kMaxTouchScreens, "count within the table");
    fuzz::require(TouchScreenActiveCount <= TouchScreenCount, "no more identified than enumerated");
    for (int i = 0; i < TouchScreenCount; ++i) {
        const TouchScreenRecord& t = touch[i];
        fuzz::require(strnlen(t.portName, sizeof t.portName) < sizeof t.portName, "port name terminated");
        fuzz::require(strnlen(t.modelLabel, sizeof t.modelLabel) < sizeof t.modelLabel, "model label terminated");
        if (t.active == 1) {
            const ControllerModel& model = controllerModel(t.diagnostics[kiv::diag::kTypeCodeInBlock], gUtility);
            fuzz::require(std::strcmp(t.modelLabel, model.modelLabel) == 0, "label from the controller table");
            fuzz::require(t.nvramFlag + t.nvramIrFlag <= 1, "at most one storage sequence");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    gUtility = (data[0] & 1) != 0 ? kiv::Utility::Lite : kiv::Utility::Full;
    ++data;
    --size;
    VideoScreenCount = 0;
    enumerate(data, size);
    identify(data, size);
    checkTable();
    displayAllDevices();
    return 0;
}
