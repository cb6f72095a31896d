// The demo's automated user and its pictures: a calibration run that never
// shows what a step waits for ends the user within its time limit, naming
// the step, so that the demo fails instead of hanging; the pictures are
// compressed PNG files that decode to what was on the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "picture/png_file.h"
#include "support.h"

using namespace testsupport;

namespace {

struct GiveUpCase {
    const char* step;
    const char* said;  // on standard error
};

const GiveUpCase kGiveUps[] = {
    // The log never shows the touch wait: the run ended before its targets.
    {"touch", "touch 1: no touch wait in the simulator's log after 1 s"},
    {"escape", "escape at touch 1: no touch wait in the simulator's log after 1 s"},
    // No dialog comes: the run ended, or the dialog never mapped.
    {"accept", "answer 1: no dialog on the display after 1 s"},
    {"redo", "answer 1: no dialog on the display after 1 s"},
};

TEST(AutomatedUser, GivesUpOnAStepThatNeverComes) {
    Xvfb x;
    TempDir dir;
    dir.write("sim.log", "");
    RunOptions options;
    options.timeoutSeconds = 20;
    for (const GiveUpCase& c : kGiveUps) {
        SCOPED_TRACE(c.step);
        const RunResult r = runProgram(
            binPath("kiv-autouser"),
            {"--display", x.display(), "--log", dir.file("sim.log"), "--timeout", "1", c.step}, options);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

TEST(AutomatedUser, DesktopPictureIsTheWholeScreenCompressed) {
    Xvfb::Options wide;
    wide.screens = {"1824x768x24"};
    Xvfb x(wide);
    TempDir dir;
    const RunResult r =
        runProgram(binPath("kiv-autouser"), {"--display", x.display(), "--desktop-screenshot", dir.file("d.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::optional<kiv::picture::PngFile> png = kiv::picture::loadPng(dir.file("d.png"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->picture.width, 1824);
    EXPECT_EQ(png->picture.height, 768);
    EXPECT_EQ(png->title, "");
    struct stat st {};
    ASSERT_EQ(stat(dir.file("d.png").c_str(), &st), 0);
    // Stored uncompressed, the picture takes over 4 MB.
    EXPECT_LT(st.st_size, 64 * 1024);
}

kiv::picture::Picture stripes(int width, int height) {
    kiv::picture::Picture p;
    p.width = width;
    p.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.pixels.push_back(x % 7 == 0 ? 0x0000FFu : (y % 5 == 0 ? 0xFF8000u : 0x102030u));
    return p;
}

TEST(PngFile, RoundTripKeepsPixelsAndTitle) {
    TempDir dir;
    for (const char* title : {"", "Kivotec:     Accept Calibration"}) {
        SCOPED_TRACE(title);
        const kiv::picture::Picture picture = stripes(33, 17);
        ASSERT_TRUE(kiv::picture::savePng(picture, dir.file("p.png"), title));
        const std::optional<kiv::picture::PngFile> back = kiv::picture::loadPng(dir.file("p.png"));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->picture.width, 33);
        EXPECT_EQ(back->picture.height, 17);
        EXPECT_EQ(back->picture.pixels, picture.pixels);
        EXPECT_EQ(back->title, title);
    }
}

TEST(PngFile, WhatDoesNotDecodeIsRefused) {
    TempDir dir;
    ASSERT_TRUE(kiv::picture::savePng(stripes(40, 40), dir.file("whole.png")));
    const std::string whole = dir.read("whole.png");
    dir.write("cut.png", whole.substr(0, whole.size() / 2));
    dir.write("text.png", "not a picture\n");
    for (const char* name : {"cut.png", "text.png", "missing.png"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(kiv::picture::loadPng(dir.file(name)));
    }
    EXPECT_FALSE(kiv::picture::savePng(stripes(2, 2), dir.file("no/such/dir.png")));
}

}  // namespace
