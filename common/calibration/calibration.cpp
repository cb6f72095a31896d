#include "calibration/calibration.h"

#include <cstdio>

#include "calibration/calibration_math.h"
#include "driver/channel.h"
#include "state/failure.h"
#include "state/messages.h"
#include "state/run_end.h"
#include "state/runstate.h"

namespace {

// The same text reports the get, the set and the put-back.
constexpr const char* kCalDataFailed = "error in ioctl set IOCTL_ZR_CALDATA\n";

// Until the driver answers a set, the run cannot say which calibration is
// in force; a get changes nothing in the driver.
void sendCalData(kiv::CalDataRecord& record, std::uint32_t direction) {
    if (direction == kiv::kDirectionSet) kiv::runend::noteInForce(kiv::runend::InForce::Sending);
    record.set(kiv::header::direction, direction);
    record.set(kiv::header::touchIndex, static_cast<std::uint16_t>(TouchScreenIndex));
    record.set(kiv::header::parameter, kiv::kRequestParameter);
    if (Myioctl(kiv::Command::CalData, record) != 0) failRequest(kCalDataFailed);
}

// The record carries the video screen's origin whatever the screen number;
// a number outside the table, which the pass never sets, gives origin 0.
VideoScreenRecord passVideoScreenOrZero() {
    const VideoScreenRecord* screen = passVideoScreen();
    return screen != nullptr ? *screen : VideoScreenRecord{};
}

// A calibration with a raw span of 0 would map every touch to one line of
// the screen: the pass is abandoned instead, and the user told why. The
// lite utility, which installs at once and asks no one, also abandons one
// whose touches the full utility's spread test rejects (a bounced or
// doubled touch): installed, it would throw the pointer about until
// someone recalibrated with a mouse.
bool spansBothAxes(const kiv::calmath::Calibration& cal) {
    const bool lite = gUtility == kiv::Utility::Lite;
    const bool spread = !lite || kiv::calmath::passesSpreadTest(xyTargetTouchLocation[0], xyTargetTouchLocation[1]);
    if (cal.x.rawSpan != 0 && cal.y.rawSpan != 0 && spread) return true;
    std::fputs(kiv::text::kNoSpan, stdout);
    std::fflush(stdout);
    return false;
}

}  // namespace

int Calibration_test(std::int64_t p1x, std::int64_t /*p1y*/, std::int64_t p2x, std::int64_t /*p2y*/,
                     std::int64_t p3x, std::int64_t /*p3y*/) {
    return kiv::calmath::swapFlag(p1x, p2x, p3x);
}

int writecaldata(int width, int height) {
    using namespace kiv;
    Width = width;
    Height = height;

    const calmath::Calibration cal = calmath::compute(xyTargetLocation, xyTargetTouchLocation);
    calmath::fillBody(tmpCalData, cal, passVideoScreenOrZero(), VideoScreenNum);

    // Touches too close together make a calibration that would throw the
    // pointer about; the full utility keeps the one in force instead.
    if (gUtility == Utility::Full &&
        !calmath::passesSpreadTest(xyTargetTouchLocation[0], xyTargetTouchLocation[1])) {
        WrongCalib = 1;
        restorePreviousCalibration();
        return 0;
    }
    if (!spansBothAxes(cal)) return -1;
    // From here until the user decides, the previous calibration is owed
    // back if the run ends; the lite utility accepts every calibration.
    const bool full = gUtility == Utility::Full;
    if (full) runend::setUnconfirmed(restorePreviousCalibration);
    sendCalData(tmpCalData, kDirectionSet);
    runend::noteInForce(full ? runend::InForce::NewNotAccepted : runend::InForce::New);
    return 0;
}

int saveCurrentCalibration() {
    sendCalData(tmpCalData1, kiv::kDirectionGet);
    return 0;
}

int restorePreviousCalibration() {
    sendCalData(tmpCalData1, kiv::kDirectionSet);
    kiv::runend::noteInForce(kiv::runend::InForce::Previous);
    kiv::runend::setUnconfirmed(nullptr);
    return 0;
}
