#include "accept_dialog.h"

#include <pthread.h>
#include <Xm/MessageB.h>
#include <Xm/Xm.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "calibration/calibration.h"
#include "calibration/nvram.h"
#include "dialog_desktop.h"
#include "dialog_outcome.h"
#include "dialog_place.h"
#include "dialog_texts.h"
#include "files/history_file.h"
#include "files/mon_to_com.h"
#include "full_texts.h"
#include "state/run_end.h"
#include "state/runstate.h"
#include "toolkit_app.h"

XtAppContext appcon1 = nullptr;
Widget ap_widget1 = nullptr;
Widget dialog_correct = nullptr;
Widget dialog_wrong = nullptr;
XtIntervalId DialogTimeOut = 0;

namespace {

using kiv::outcome::Choice;
using kiv::outcome::Effect;

constexpr const char* kClassName = "Kiv Touchscreen Calibration";
// The pass waits this long before it ends the dialog's event loop, and this
// long after.
constexpr auto kBeforeEnd = std::chrono::milliseconds(50);
constexpr auto kAfterEnd = std::chrono::milliseconds(100);

kiv::AuxThread gThread;
// The dialog shown in this pass, whichever of the two it is.
Widget gShown = nullptr;

// The effects that reach the toolkit, the driver and the association file.
// What a choice commits (the driver's calibration, the association file,
// the controller) comes before its effects on the screen; the commit ends
// there. The display can be lost in those, on this thread, which then never
// returns: the run's end must not wait for it as for a commit.
class DialogPerformer : public kiv::outcome::Performer {
public:
    void perform(Effect effect) override {
        switch (effect) {
            case Effect::RemoveTimer: XtRemoveTimeOut(DialogTimeOut); break;
            case Effect::Associate: UpdateCurrentVideoComAssociation(); break;
            case Effect::RewriteFile:
                writeMonToCom();
                kiv::history::recordCalibration();
                break;
            case Effect::StoreInController: writeNvram(); break;
            case Effect::RestorePrevious: restorePreviousCalibration(); break;
            case Effect::Unmanage:
                committed_.reset();
                XtUnmanageChild(gShown);
                break;
            // The application shell is never mapped: there is nothing to
            // withdraw, and nothing to tell a window manager.
            case Effect::Withdraw: committed_.reset(); break;
            default: break;
        }
    }

private:
    std::optional<kiv::runend::Settling> committed_{std::in_place};
};

// A choice is carried out whole: a stop signal or a lost display waits for
// it, and once it is settled nothing is owed back.
void settleChoice(Choice choice) {
    kiv::ToolkitLock lock(appcon1);
    DialogPerformer performer;
    if (choice == Choice::Accept) {
        kiv::runend::noteInForce(kiv::runend::InForce::New);
        kiv::runend::setUnconfirmed(nullptr);
    }
    kiv::outcome::settle(choice, performer);
}

// The run is asked to end while the dialog waits for the user: the previous
// calibration goes back, as when no choice is made in time, and the run
// ends once it is back. After a decision nothing is owed back, and the
// decision's own requests end the run when they are done.
void endWithoutChoice(XtPointer, int*, XtInputId* id) {
    XtRemoveInput(*id);
    kiv::ToolkitLock lock(appcon1);
    kiv::runend::sendBackUnconfirmed();
}

void endLoop() { XtAppSetExitFlag(appcon1); }

// Every text is made left to right in the default font list, so that each
// line feed starts a new line.
class CompoundStrings {
public:
    explicit CompoundStrings(const kiv::dialogtext::DialogTexts& texts)
        : strings_{make(texts.message), make(texts.okLabel), make(texts.cancelLabel), make(texts.title)} {}
    ~CompoundStrings() {
        for (XmString s : strings_) XmStringFree(s);
    }
    CompoundStrings(const CompoundStrings&) = delete;
    CompoundStrings& operator=(const CompoundStrings&) = delete;

    XmString message() const { return strings_[0]; }
    XmString okLabel() const { return strings_[1]; }
    XmString cancelLabel() const { return strings_[2]; }
    XmString title() const { return strings_[3]; }

private:
    static XmString make(const char* text) {
        return XmStringCreateLtoR(const_cast<char*>(text), const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
    }
    std::array<XmString, 4> strings_;
};

}  // namespace

void dialogbox() {
    namespace dt = kiv::dialogtext;
    const bool wrong = WrongCalib != 0;
    WrongCalib = 0;
    const dt::DialogTexts& texts = wrong ? dt::kWrong : dt::kAccept;

    gShown = XmCreateMessageDialog(ap_widget1, const_cast<char*>(texts.widgetName), nullptr, 0);
    (wrong ? dialog_wrong : dialog_correct) = gShown;

    const CompoundStrings strings(texts);
    const VideoScreenRecord* screen = passVideoScreen();
    const kiv::dialog::Placement place = screen != nullptr
                                             ? kiv::dialog::placeOnHead(*screen)
                                             : kiv::dialog::Placement{dt::kOffsetX, dt::kOffsetY, dt::kWidth, dt::kHeight};
    XtVaSetValues(gShown, XmNmessageString, strings.message(), XmNokLabelString, strings.okLabel(),
                  XmNcancelLabelString, strings.cancelLabel(), XmNdeleteResponse, XmUNMAP, XmNdialogTitle,
                  strings.title(), XmNx, static_cast<Position>(place.x), XmNy, static_cast<Position>(place.y),
                  XmNdefaultPosition, False, XmNheight, static_cast<Dimension>(place.height), XmNwidth,
                  static_cast<Dimension>(place.width), nullptr);
    XtUnmanageChild(XmMessageBoxGetChild(gShown, XmDIALOG_HELP_BUTTON));
    XtAddCallback(gShown, XmNokCallback, wrong ? Apply1_callback : Apply_callback, nullptr);
    XtAddCallback(gShown, XmNcancelCallback, Redo_callback, nullptr);
    if (screen != nullptr) {
        XtRealizeWidget(XtParent(gShown));
        kiv::dialog::introduce(XtParent(gShown), *screen, place);
    }
    XtManageChild(gShown);
}

void* check_calibration(void*) {
    // Named for whoever looks at the run's threads (ps -L, a debugger).
    pthread_setname_np(pthread_self(), "zalko-dialog");
    ap_widget1 = kiv::openApplication(&appcon1, kClassName);
    gThread.watchForEnd(appcon1, endLoop);
    const auto readable = reinterpret_cast<XtPointer>(XtInputReadMask);
    if (kiv::runend::wakeFd() >= 0) XtAppAddInput(appcon1, kiv::runend::wakeFd(), readable, endWithoutChoice, nullptr);
    {
        kiv::ToolkitLock lock(appcon1);
        DoneFlag.store(0, std::memory_order_relaxed);
        RedoCalibrationFlag = 0;
        // The shell only holds the dialog: realized but never mapped, no
        // window manager ever sees it, places it or lists it.
        XtSetMappedWhenManaged(ap_widget1, False);
        XtRealizeWidget(ap_widget1);
        dialogbox();
        DialogTimeOut = XtAppAddTimeOut(appcon1, kiv::dialogtext::kTimeoutMs, Timeout, nullptr);
    }
    kiv::runEventLoop(appcon1);

    XtDestroyWidget(ap_widget1);
    XtDestroyApplicationContext(appcon1);
    ap_widget1 = dialog_correct = dialog_wrong = gShown = nullptr;
    appcon1 = nullptr;
    return nullptr;
}

void Apply_callback(Widget, XtPointer, XtPointer) { settleChoice(Choice::Accept); }
void Apply1_callback(Widget, XtPointer, XtPointer) { settleChoice(Choice::Restore); }
void Redo_callback(Widget, XtPointer, XtPointer) { settleChoice(Choice::Redo); }
void Timeout(XtPointer, XtIntervalId*) { settleChoice(Choice::NoChoice); }

namespace kiv::dialog {

bool start() {
    if (gThread.start(check_calibration)) return true;
    // Without a dialog no choice can be made: the pass ends as it would
    // after the timeout, and a rejected set of touches is forgotten with it.
    kiv::runend::Settling settling;
    WrongCalib = 0;
    restorePreviousCalibration();
    std::fputs(text::kNoDialog, stdout);
    std::fflush(stdout);
    return false;
}

void finish() {
    outcome::awaitDecision();
    {
        ToolkitLock lock(appcon1);
        outcome::clearDecision();
    }
    std::this_thread::sleep_for(kBeforeEnd);
    gThread.finish();
    std::this_thread::sleep_for(kAfterEnd);
}

}  // namespace kiv::dialog
