// The association file. Its reader takes any bytes; what the writer makes of
// any tables is one line per record, each within one read piece, with no
// control character but the line feeds, never more records than it wrote
// lines, and tables with plain port names read back to the same
// associations.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "files/mon_to_com_format.h"
#include "fuzz_support.h"
#include "state/runstate.h"

namespace {

constexpr std::size_t kHeaderAndTrailerLines = 19;

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// A port name as an association line can carry it whole: one token, with
// a "ttyS" to be taken for a port, no comment mark, well within one piece.
bool isPlainPort(const char* port) {
    const std::size_t length = strnlen(port, kPortNameSize);
    if (length == 0 || length > 80 || std::strstr(port, "ttyS") == nullptr) return false;
    return std::none_of(port, port + length, [](char c) { return isControl(c) || c == ' ' || c == '#'; });
}

void checkReader(const std::uint8_t* data, std::size_t size) {
    MonToComRecord records[kiv::montocom::kMaxRecords];
    const int count = kiv::montocom::parseRecords(
        std::string_view(reinterpret_cast<const char*>(data), size), records, kiv::montocom::kMaxRecords);
    fuzz::require(count >= 0 && count <= kiv::montocom::kMaxRecords, "no more records than the table holds");
    for (int r = 0; r < count; ++r) {
        fuzz::require(records[r].monitorNumber >= kiv::montocom::kLowestMonitor &&
                          records[r].monitorNumber <= kiv::montocom::kHighestMonitor,
                      "monitor number in range");
        fuzz::require(strnlen(records[r].portName, sizeof records[r].portName) < sizeof records[r].portName,
                      "port name terminated");
    }
}

void fillTables(FuzzedDataProvider& in, VideoScreenRecord* videos, int& videoCount, TouchScreenRecord* touches,
                int& touchCount) {
    videoCount = in.ConsumeIntegralInRange(0, kiv::kMaxVideoScreens);
    for (int i = 0; i < videoCount; ++i) {
        videos[i] = VideoScreenRecord{};
        videos[i].screenNumber = in.ConsumeBool() ? i : in.ConsumeIntegral<std::int32_t>();
    }
    touchCount = in.ConsumeIntegralInRange(0, kiv::kMaxTouchScreens);
    for (int k = 0; k < touchCount; ++k) {
        TouchScreenRecord& t = touches[k];
        t = TouchScreenRecord{};
        t.active = 1;
        t.presence = 1;
        t.associatedVideoScreen = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int64_t>(0, 3)
                                                   : in.ConsumeIntegral<std::int64_t>();
        // Either a plain name or the driver's raw bytes, terminated or not.
        const std::string port = in.ConsumeBool() ? "ttyS" + std::to_string(k) : in.ConsumeRandomLengthString(300);
        std::memcpy(t.portName, port.data(), std::min(port.size(), kPortNameSize));
    }
}

// The file ties a touchscreen to a video screen when its association equals
// the screen number widened without sign.
bool tied(const TouchScreenRecord& t, const VideoScreenRecord& v) {
    return t.associatedVideoScreen == static_cast<std::int64_t>(static_cast<std::uint32_t>(v.screenNumber));
}

// The record lines that a touchscreen gets: one per video screen it is tied to.
int linesOf(const TouchScreenRecord& t, const VideoScreenRecord* videos, int videoCount) {
    return static_cast<int>(std::count_if(videos, videos + videoCount, [&](const VideoScreenRecord& v) { return tied(t, v); }));
}

void checkWriter(FuzzedDataProvider& in) {
    VideoScreenRecord videos[kiv::kMaxVideoScreens];
    TouchScreenRecord touches[kiv::kMaxTouchScreens];
    int videoCount = 0;
    int touchCount = 0;
    fillTables(in, videos, videoCount, touches, touchCount);
    const std::string text = kiv::montocom::formatFile(videos, videoCount, touches, touchCount);

    fuzz::require(std::none_of(text.begin(), text.end(), [](char c) { return c != '\n' && isControl(c); }),
                  "no control character but the line feeds");
    // One line per touchscreen per video screen it is tied to, and one "N"
    // line per video screen that has none.
    std::size_t recordLines = 0;
    for (int i = 0; i < videoCount; ++i) {
        const auto count = std::count_if(touches, touches + touchCount,
                                         [&](const TouchScreenRecord& t) { return tied(t, videos[i]); });
        recordLines += count > 0 ? static_cast<std::size_t>(count) : 1;
    }
    fuzz::require(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) ==
                      kHeaderAndTrailerLines + recordLines,
                  "one line per record");
    // A longer line would be read as several, its tail perhaps as a record.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        fuzz::require(end - start + 1 <= static_cast<std::size_t>(kiv::montocom::kPieceLength),
                      "every line within one read piece");
        start = end + 1;
    }
    MonToComRecord any[kiv::montocom::kMaxRecords];
    fuzz::require(static_cast<std::size_t>(kiv::montocom::parseRecords(text, any, kiv::montocom::kMaxRecords)) <=
                      recordLines,
                  "no record but the written ones");

    // Plain names on distinct ports, screens numbered as the file allows,
    // and no more records than the reader keeps: each touchscreen tied to a
    // video screen reads back tied to it.
    for (int i = 0; i < videoCount; ++i) {
        if (videos[i].screenNumber < kiv::montocom::kLowestMonitor ||
            videos[i].screenNumber > kiv::montocom::kHighestMonitor)
            return;
    }
    for (int k = 0; k < touchCount; ++k) {
        if (!isPlainPort(touches[k].portName) || linesOf(touches[k], videos, videoCount) > 1) return;
        for (int j = 0; j < k; ++j)
            if (std::strcmp(touches[j].portName, touches[k].portName) == 0) return;
    }
    if (recordLines > static_cast<std::size_t>(kiv::montocom::kMaxRecords)) return;

    MonToComRecord records[kiv::montocom::kMaxRecords];
    const int count = kiv::montocom::parseRecords(text, records, kiv::montocom::kMaxRecords);
    fuzz::require(static_cast<std::size_t>(count) == recordLines, "every record line reads back");
    for (int k = 0; k < touchCount; ++k) {
        std::int64_t readBack = kNoVideoScreen;
        for (int r = 0; r < count; ++r)
            if (std::strcmp(records[r].portName, touches[k].portName) == 0) readBack = records[r].monitorNumber;
        const bool written = linesOf(touches[k], videos, videoCount) == 1;
        fuzz::require(readBack == (written ? touches[k].associatedVideoScreen : kNoVideoScreen),
                      "the association reads back as written");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkReader(data, size);
    FuzzedDataProvider in(data, size);
    checkWriter(in);
    return 0;
}
