// The dialog's choices apart from the toolkit: each choice's effects in their
// order, and the hand-over of the decision from the dialog thread to the
// pass. Also built with ThreadSanitizer, which checks that whatever the
// dialog thread writes before DoneFlag is seen by the pass without a race.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "dialog_outcome.h"
#include "state/runstate.h"

namespace {

using kiv::outcome::Choice;
using kiv::outcome::Effect;

// Records the effects that leave the run state, and what the run state
// looked like when each happened.
class Recorder : public kiv::outcome::Performer {
public:
    void perform(Effect effect) override {
        effects.push_back(effect);
        doneBefore.push_back(DoneFlag.load(std::memory_order_relaxed) != 0);
    }
    std::vector<Effect> effects;
    std::vector<bool> doneBefore;
};

void resetRunState() {
    DoneFlag.store(0);
    RedoCalibrationFlag = 0;
    CalibratedTouchScreenCount = 0;
}

struct ChoiceCase {
    const char* name;
    Choice choice;
    std::vector<Effect> outside;  // the effects beyond the run state, in order
    int redo;
    int counted;
};

TEST(DialogOutcome, EachChoiceHasItsEffectsInOrderAndDoneLast) {
    using E = Effect;
    const ChoiceCase cases[] = {
        {"accept", Choice::Accept,
         {E::RemoveTimer, E::Associate, E::RewriteFile, E::StoreInController, E::Unmanage, E::Withdraw}, 0, 1},
        {"restore", Choice::Restore, {E::RemoveTimer, E::Withdraw}, 0, 0},
        {"redo", Choice::Redo, {E::RemoveTimer, E::RestorePrevious, E::Unmanage, E::Withdraw}, 1, 0},
        {"no choice", Choice::NoChoice, {E::RestorePrevious, E::Unmanage, E::Withdraw}, 0, 0},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        resetRunState();
        Recorder recorder;
        kiv::outcome::settle(c.choice, recorder);
        EXPECT_EQ(recorder.effects, c.outside);
        EXPECT_EQ(recorder.doneBefore, std::vector<bool>(c.outside.size(), false));
        EXPECT_EQ(DoneFlag.load(), 1);
        EXPECT_EQ(RedoCalibrationFlag, c.redo);
        EXPECT_EQ(CalibratedTouchScreenCount, c.counted);
        // The table itself ends with Done, and only there.
        const auto& list = kiv::outcome::effectsOf(c.choice);
        ASSERT_GT(list.count, 0u);
        EXPECT_EQ(*(list.end() - 1), Effect::Done);
        for (const Effect* e = list.begin(); e != list.end() - 1; ++e) EXPECT_NE(*e, Effect::Done);
    }
}

// The dialog thread settles while the pass waits; the pass then reads what
// the handler wrote: the run state and what the performer left behind.
// A missing ordering shows only as a data race, which a plain run does not
// see: only a ThreadSanitizer build of this test can fail on it.
class Handover : public kiv::outcome::Performer {
public:
    void perform(Effect effect) override {
        if (effect == Effect::RewriteFile) fileLines = 17;
        if (effect == Effect::RestorePrevious) restored = true;
    }
    int fileLines = 0;
    bool restored = false;
};

TEST(DialogOutcome, ThePassSeesEveryWriteOnceItSeesTheDecision) {
    for (const Choice choice : {Choice::Accept, Choice::Redo, Choice::NoChoice}) {
        resetRunState();
        std::mutex dialogLocks;
        Handover handover;
        std::thread dialog([&] {
            std::lock_guard<std::mutex> lock(dialogLocks);
            kiv::outcome::settle(choice, handover);
        });
        kiv::outcome::awaitDecision();
        // Read before the pass takes the dialog's locks: DoneFlag alone
        // orders these reads after the handler's writes.
        EXPECT_EQ(CalibratedTouchScreenCount, choice == Choice::Accept ? 1 : 0);
        EXPECT_EQ(RedoCalibrationFlag, choice == Choice::Redo ? 1 : 0);
        EXPECT_EQ(handover.fileLines, choice == Choice::Accept ? 17 : 0);
        EXPECT_EQ(handover.restored, choice != Choice::Accept);
        {
            std::lock_guard<std::mutex> lock(dialogLocks);
            kiv::outcome::clearDecision();
        }
        EXPECT_EQ(DoneFlag.load(), 0);
        dialog.join();
    }
}

}  // namespace
