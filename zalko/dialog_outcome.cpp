#include "dialog_outcome.h"

#include <chrono>
#include <thread>

#include "runstate.h"

namespace kiv::outcome {

namespace {

using E = Effect;

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Accept makes the calibration permanent before the dialog goes; Redo puts
// the previous one back first; Restore finds it already back (the touches
// were rejected); no choice puts it back when the timer fires, which is then
// gone by itself.
constexpr EffectList kAccept{
    {E::RemoveTimer, E::Associate, E::RewriteFile, E::StoreInController, E::Unmanage, E::Withdraw,
     E::CountPass, E::Done},
    8};
constexpr EffectList kRestore{{E::RemoveTimer, E::Withdraw, E::Done}, 3};
constexpr EffectList kRedo{
    {E::RemoveTimer, E::RestorePrevious, E::Unmanage, E::Withdraw, E::AskRedo, E::Done}, 6};
constexpr EffectList kNoChoice{{E::RestorePrevious, E::Unmanage, E::Withdraw, E::Done}, 4};

}  // namespace

const EffectList& effectsOf(Choice choice) {
    switch (choice) {
        case Choice::Accept: return kAccept;
        case Choice::Restore: return kRestore;
        case Choice::Redo: return kRedo;
        case Choice::NoChoice: break;
    }
    return kNoChoice;
}

void settle(Choice choice, Performer& performer) {
    for (const Effect effect : effectsOf(choice)) {
        switch (effect) {
            case E::CountPass: ++CalibratedTouchScreenCount; break;
            case E::AskRedo: RedoCalibrationFlag = 1; break;
            case E::Done: DoneFlag.store(1, std::memory_order_release); break;
            default: performer.perform(effect); break;
        }
    }
}

void awaitDecision() {
    while (DoneFlag.load(std::memory_order_acquire) == 0) std::this_thread::sleep_for(kPollInterval);
}

void clearDecision() { DoneFlag.store(0, std::memory_order_relaxed); }

}  // namespace kiv::outcome
