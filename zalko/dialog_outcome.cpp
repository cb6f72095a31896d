#include "dialog_outcome.h"

#include <condition_variable>
#include <mutex>

#include "state/runstate.h"

namespace kiv::outcome {

namespace {

using E = Effect;

// The pass sleeps until the decision is in rather than looking for it at
// intervals: it wakes once, at once.
std::mutex gDecisionLock;
std::condition_variable gDecided;

void publishDecision() {
    {
        std::lock_guard<std::mutex> lock(gDecisionLock);
        DoneFlag.store(1, std::memory_order_release);
    }
    gDecided.notify_all();
}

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
            case E::Done: publishDecision(); break;
            default: performer.perform(effect); break;
        }
    }
}

void awaitDecision() {
    std::unique_lock<std::mutex> lock(gDecisionLock);
    gDecided.wait(lock, [] { return DoneFlag.load(std::memory_order_acquire) != 0; });
}

void clearDecision() { DoneFlag.store(0, std::memory_order_relaxed); }

}  // namespace kiv::outcome
