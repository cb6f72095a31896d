// The simulator as the whole driver: finger touches by position, from the
// finger pipe or pointer button 3, answer a touch wait as any touch does;
// with none pending they move the pointer where the touchscreen's
// calibration puts them and click there.
#include "log_line.h"
#include "server.h"

namespace sim {

// The first modelled touchscreen whose area holds the point, as a stack of
// glass panes would report it.
std::optional<std::size_t> Server::modelledAt(int x, int y) const {
    const std::vector<TouchScreenDef>& screens = scenario_.touchScreens;
    for (std::size_t index = 0; index < screens.size(); ++index)
        if (screens[index].model && screens[index].model->area.holds(x, y)) return index;
    return std::nullopt;
}

TouchEntry Server::modelledTouch(std::size_t index, int x, int y) const {
    const RawPoint raw = rawAt(*scenario_.touchScreens[index].model, x, y);
    TouchEntry touch;
    touch.kind = TouchEntry::Kind::Touch;
    touch.x = raw.x;
    touch.y = raw.y;
    touch.index = static_cast<std::int32_t>(index);
    return touch;
}

void Server::handleFingers() {
    if (fingers_ == nullptr) return;
    for (const FingerLine& line : fingers_->takeLines()) {
        if (line.finger) fingerTouch(line.finger->x, line.finger->y);
        else writeLog(formatRefusedFinger(line.refused));
    }
}

// The wait in progress is for a pointer touch, and no restart is due.
bool Server::waitingForPointer() const {
    return restartDue_ == nullptr && !waits_.empty() && waits_.front().started &&
           waits_.front().entry.kind == TouchEntry::Kind::Pointer;
}

// A driver in a touch wait hands the touch to the wait and moves nothing;
// a wait that a scenario entry answers, or a restart that is due, leaves
// the finger unused.
void Server::fingerTouch(int x, int y) {
    const std::optional<std::size_t> index = modelledAt(x, y);
    if (!index) return writeLog(formatFinger(x, y, nullptr, ""));
    const TouchEntry touch = modelledTouch(*index, x, y);
    if (waitingForPointer()) {
        writeLog(formatFinger(x, y, &touch, "answered"));
        answerWait(getPointsAnswer(waits_.front().request, kiv::getpoints::kTouchCaptured, &touch));
        return serviceTouchWaits();
    }
    if (restartDue_ != nullptr || (!waits_.empty() && waits_.front().started))
        return writeLog(formatFinger(x, y, &touch, "unused"));
    movePointer(x, y, touch);
}

// The line follows the click, so that whoever reads it finds the pointer
// already there.
void Server::movePointer(int x, int y, const TouchEntry& touch) {
    if (output_ == nullptr) return writeLog(formatFinger(x, y, &touch, "unused"));
    const auto index = static_cast<std::uint16_t>(touch.index);
    const std::optional<PointerMove> move =
        pointerMove(model_.installed(index), scenario_.touchScreens[index].video, RawPoint{touch.x, touch.y},
                    output_->videoScreens());
    if (!move) return writeLog(formatFinger(x, y, &touch, "unmapped"));
    output_->click(move->xScreen, move->at);
    writeLog(formatFinger(x, y, &touch, fingerClicked(move->videoScreen, move->xScreen, move->at.x, move->at.y,
                                                      move->factory)));
}

}  // namespace sim
