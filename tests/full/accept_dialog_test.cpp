// The accept-or-redo dialog in process, on a real Xvfb with real Motif and
// the driver simulator: its resources and texts read back from the widget
// tree, its place on the calibrated head, and its buttons clicked with XTEST
// where they are drawn.
#include <gtest/gtest.h>
#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <Xm/MessageB.h>
#include <Xm/Xm.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "accept_dialog.h"
#include "driver/records.h"
#include "state/runstate.h"
#include "support.h"
#include "toolkit_app.h"
#include "x_user.h"

using namespace testsupport;

namespace {

// Both libraries must know about threads before the first connection.
const bool kThreadsOn = (XInitThreads(), XtToolkitThreadInitialize(), true);

// The text of a compound string, each separator as a line feed.
std::string text(XmString string) {
    // Walks the segments in order. Text is appended by its reported length, so it need not end in
    // a zero byte. A string that yields no context gives an empty result.
    std::string out;
    XmStringContext context;
    if (!XmStringInitContext(&context, string)) return out;
    unsigned int length = 0;
    XtPointer value = nullptr;
    XmStringComponentType type;
    while ((type = XmStringGetNextTriple(context, &length, &value)) != XmSTRING_COMPONENT_END) {
        if (type == XmSTRING_COMPONENT_TEXT || type == XmSTRING_COMPONENT_LOCALE_TEXT) {
            out.append(static_cast<const char*>(value), length);
        } else if (type == XmSTRING_COMPONENT_SEPARATOR) {
            out += '\n';
        }
        // Each value handed back belongs to the caller. XtFree accepts null, so a component
        // without text needs no separate case.
        XtFree(static_cast<char*>(value));
    }
    XmStringFreeContext(context);
    return out;
}

// Motif gives out a copy of a compound string resource, which is freed here once its text has been
// taken. An unset resource and an empty one both read as "".
std::string resourceText(Widget widget, const char* name) {
    XmString value = nullptr;
    XtVaGetValues(widget, name, &value, nullptr);
    const std::string out = value != nullptr ? text(value) : "";
    if (value != nullptr) XmStringFree(value);
    return out;
}

// One pass of the test. The title both finds the window and is compared with the resource; x and y
// are root coordinates of the shell; clickOk false means the Cancel button is clicked.
struct DialogCase {
    const char* name;
    int videoScreen;
    int wrongCalib;
    const char* title;
    const char* message;
    const char* okLabel;
    int x, y;
    bool clickOk;
};

// The order matters: both cases share one simulator and its log. The accepting case expects no
// calibration request at all, so it has to run before the redo case, which expects exactly one.
// Both places are the same offset into their head: 1286 is 1024 + 262, and on the first head x is
// 262.
const DialogCase kCases[] = {
    {"accept on the second head, accepted", 1, 0, "Kivotec:     Accept Calibration",
     " Check the touchscreen calibration by touching the screen to ensure that the \n"
     " cursor follows your touch input.\n\n"
     " Previous calibration will be restored if no choice is made within 30 seconds.\n\n"
     "                      *** [ TIMEOUT: 30 seconds ] *** ",
     "Accept Calibration", 1286, 142, true},
    {"wrong on the first head, redone", 0, 1, "Kivotec:     Wrong Calibration",
     " Zalko detected wrong calibration values .. !!  Previous calibration values\n"
     " are being restored to the driver. It is recommended to recalibrate this\n"
     " touchscreen.\n\n"
     " Previous calibration will be restored if no choice is made within 30 seconds.\n\n"
     "                      *** [ TIMEOUT: 30 seconds ] *** ",
     "Restore Calibration", 262, 142, false},
};

class AcceptDialog : public ::testing::Test {
protected:
    // DISPLAY and KIVSER_ROOT are set here, before any test body starts the dialog. The directory
    // made is the one MonToCom.txt is later read from.
    AcceptDialog() : x_(twoHeads()), user_(x_.display()) {
        setenv("DISPLAY", x_.display().c_str(), 1);
        setenv("KIVSER_ROOT", root_.path().c_str(), 1);
        makeDirs(root_.file("etc/opt/kiv-ser"));
        sim_ = std::make_unique<Simulator>(root_.path(), "touchscreen port=ttyS0 video=0 type=1\n");
    }
    ~AcceptDialog() override {
        unsetenv("KIVSER_ROOT");
        unsetenv("DISPLAY");
    }

    static Xvfb::Options twoHeads() {
        Xvfb::Options o;
        // One X screen spans both heads, 1024 + 1024 = 2048 wide, so the heads share one root
        // window and one coordinate system.
        o.screens = {"2048x768x24"};
        o.monitors = {{1024, 768, 0, 0}, {1024, 768, 1024, 0}};
        return o;
    }

    // Resets the globals before each case, since both run in one process: the accepted case leaves
    // a count of 1 and an association that the redo case must not inherit.
    static void load(const DialogCase& c) {
        VideoScreenCount = 2;
        // These records hold number, x, y, width, height, whereas the monitors in twoHeads put the
        // size first.
        video[0] = {0, 0, 0, 1024, 768};
        video[1] = {1, 1024, 0, 1024, 768};
        VideoScreenNum = c.videoScreen;
        TouchScreenCount = 1;
        touch[0] = TouchScreenRecord{};
        std::snprintf(touch[0].portName, sizeof touch[0].portName, "ttyS0");
        // Starting without an association means that the one checked after the click was made by
        // accepting.
        touch[0].associatedVideoScreen = kNoVideoScreen;
        TouchScreenIndex = 0;
        WrongCalib = c.wrongCalib;
        CalibratedTouchScreenCount = 0;
        RedoCalibrationFlag = 0;
        tmpCalData1.clear();
        // A recognisable value, looked for again as xraw in the simulator's log after a redo.
        tmpCalData1.set(kiv::caldata::xRawSpan, std::int64_t{4321});
    }

    // The centre of a dialog button on the root window.
    static void buttonCentre(Widget dialog, unsigned char which, int& x, int& y) {
        // Takes half the button's size as a point inside it and translates that to root
        // coordinates, which the click needs. The caller holds the toolkit lock.
        Widget button = XmMessageBoxGetChild(dialog, which);
        Dimension width = 0, height = 0;
        XtVaGetValues(button, XmNwidth, &width, XmNheight, &height, nullptr);
        Position rx = 0, ry = 0;
        XtTranslateCoords(button, static_cast<Position>(width / 2), static_cast<Position>(height / 2), &rx, &ry);
        x = rx;
        y = ry;
    }

    // Declaration order counts: user_ connects to the display of x_, and sim_ works inside root_.
    // Destruction runs the other way, so the simulator goes first and the X server last.
    Xvfb x_;
    XUser user_;
    TempDir root_;
    std::unique_ptr<Simulator> sim_;
};

TEST_F(AcceptDialog, ShowsItsTextsOnTheHeadAndTakesTheClick) {
    ASSERT_TRUE(kThreadsOn);
    for (const DialogCase& c : kCases) {
        SCOPED_TRACE(c.name);
        load(c);
        ASSERT_TRUE(kiv::dialog::start());
        const Window shell = user_.awaitShown(c.title);
        ASSERT_NE(shell, 0u);
        int wx = 0, wy = 0;
        user_.rootPosition(shell, wx, wy);
        EXPECT_EQ(wx, c.x);
        EXPECT_EQ(wy, c.y);

        int clickX = 0, clickY = 0;
        {
            // Widgets are read under the application's lock. The block ends before the click, so
            // the test does not hold the lock while the dialog handles it.
            kiv::ToolkitLock lock(appcon1);
            // Chosen from the case, not from WrongCalib, which is already back to 0 once the
            // dialog shows.
            Widget dialog = c.wrongCalib != 0 ? dialog_wrong : dialog_correct;
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(WrongCalib, 0);
            EXPECT_EQ(resourceText(dialog, XmNmessageString), c.message);
            EXPECT_EQ(resourceText(dialog, XmNokLabelString), c.okLabel);
            EXPECT_EQ(resourceText(dialog, XmNcancelLabelString), "Redo Calibration");
            EXPECT_EQ(resourceText(dialog, XmNdialogTitle), c.title);
            EXPECT_FALSE(XtIsManaged(XmMessageBoxGetChild(dialog, XmDIALOG_HELP_BUTTON)));
            unsigned char deleteResponse = 0;
            Boolean defaultPosition = True, autoUnmanage = False;
            Dimension width = 0, height = 0;
            // The window manager's close reaches the dialog's shell.
            XtVaGetValues(XtParent(dialog), XmNdeleteResponse, &deleteResponse, nullptr);
            XtVaGetValues(dialog, XmNdefaultPosition, &defaultPosition,
                          XmNautoUnmanage, &autoUnmanage, XmNwidth, &width, XmNheight, &height, nullptr);
            EXPECT_EQ(deleteResponse, XmUNMAP);
            // With default positioning on, Motif would centre the dialog itself and override the
            // requested place.
            EXPECT_FALSE(defaultPosition);
            // Lets a button press take the dialog down, which the check that the shell is no
            // longer viewable relies on.
            EXPECT_TRUE(autoUnmanage);
            EXPECT_EQ(width, 575);
            EXPECT_EQ(height, 200);
            buttonCentre(dialog, c.clickOk ? XmDIALOG_OK_BUTTON : XmDIALOG_CANCEL_BUTTON, clickX, clickY);
        }
        user_.click(clickX, clickY);
        kiv::dialog::finish();

        EXPECT_EQ(DoneFlag.load(), 0);
        EXPECT_FALSE(user_.viewable(shell));
        const auto sets = sim_->requests("IOCTL_ZR_CALDATA");
        if (c.clickOk) {
            EXPECT_EQ(CalibratedTouchScreenCount, 1);
            EXPECT_EQ(RedoCalibrationFlag, 0);
            EXPECT_EQ(touch[0].associatedVideoScreen, c.videoScreen);
            // Video screen 0 has no touchscreen and is written as N; screen 1 carries the port.
            // The text fits only a case accepted on the second head.
            EXPECT_NE(readFile(root_.file("etc/opt/kiv-ser/MonToCom.txt")).find("\n0, N \n1, ttyS0 \n"),
                      std::string::npos);
            EXPECT_TRUE(sets.empty());
        } else {
            EXPECT_EQ(CalibratedTouchScreenCount, 0);
            EXPECT_EQ(RedoCalibrationFlag, 1);
            // An assertion that stops the test, because sets[0] is read next.
            ASSERT_EQ(sets.size(), 1u);
            EXPECT_EQ(logField(sets[0], "dir"), "1");
            // The 4321 that load put in tmpCalData1 has reached the driver, so redo sends those
            // values back.
            EXPECT_EQ(logField(sets[0], "xraw"), "4321");
        }
    }
}

}  // namespace
