// What the accept-or-redo dialog's choices do, apart from the toolkit: the
// order of each choice's effects and the hand-over of the decision to the
// pass through DoneFlag. The dialog thread settles a choice; the main thread
// waits for it.
#pragma once

#include <array>
#include <cstddef>

namespace kiv::outcome {

enum class Choice { Accept, Restore, Redo, NoChoice };

enum class Effect {
    RemoveTimer,        // the dialog's 30-second timer
    Associate,          // tie the touchscreen to the pass's video screen
    RewriteFile,        // write the association file anew
    StoreInController,  // the controller's NVRAM, when asked for
    RestorePrevious,    // send the calibration in force before the pass back
    Unmanage,           // take the dialog down
    Withdraw,           // withdraw the dialog application's shell
    CountPass,          // one more accepted pass
    AskRedo,            // the pass is to be repeated
    Done,               // the decision is in: always the last effect
};

constexpr std::size_t kMaxEffects = 8;

struct EffectList {
    std::array<Effect, kMaxEffects> effects;
    std::size_t count;
    const Effect* begin() const { return effects.data(); }
    const Effect* end() const { return effects.data() + count; }
};

// The effects of a choice, in the order they happen.
const EffectList& effectsOf(Choice choice);

// Carries out the effects that reach outside the run state: the toolkit on
// the dialog thread, the driver and the association file.
class Performer {
public:
    virtual ~Performer() = default;
    virtual void perform(Effect effect) = 0;
};

// Settles a choice: every effect in its order, the run-state ones here and the
// others through the performer, and DoneFlag last, published so that a thread
// that sees it set also sees every earlier write. The caller holds the
// dialog's locks.
void settle(Choice choice, Performer& performer);

// Main thread: blocks until the decision is in.
void awaitDecision();

// Main thread: takes the decision in, so that the next dialog starts afresh.
// The caller holds the dialog's locks.
void clearDecision();

}  // namespace kiv::outcome
