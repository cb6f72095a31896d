/*
 * Reads touch lines from a named pipe without blocking and turns them into positions. open makes
 * or takes over the pipe; takeLines drains what has arrived, joins bytes into lines across calls
 * and passes finished lines to parseFingerLine. A line that does not parse comes back as printable
 * text instead of a position. Whether this object made the pipe decides if remove, which the
 * destructor runs too, deletes its name.
 */
#include "finger_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace sim {
namespace {

// Touches injected here click on the user's display: only the user who
// runs the simulator may write them.
constexpr mode_t kFingerPipeMode = 0600;
constexpr int kLowestCoordinate = -32768;
constexpr int kHighestCoordinate = 32767;
constexpr std::size_t kReadChunk = 4096;
constexpr const char* kTouchWord = "touch";

bool isFifo(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

std::optional<int> coordinate(const std::string& word, const char* key) {
    const std::size_t keyLength = std::strlen(key);
    // At least one character must follow the equals sign, so a bare x= fails on its length.
    if (word.size() <= keyLength + 1 || word.compare(0, keyLength, key) != 0 || word[keyLength] != '=')
        return std::nullopt;
    int value = 0;
    const char* begin = word.data() + keyLength + 1;
    const char* end = word.data() + word.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || value < kLowestCoordinate || value > kHighestCoordinate)
        return std::nullopt;
    return value;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        const std::size_t end = line.find_first_of(" \t", start);
        // For a last word that runs to the line's end, end is npos, and substr clips the oversized
        // count.
        out.push_back(line.substr(start, end - start));
        at = end == std::string::npos ? line.size() : end;
    }
    return out;
}

// The log shows a refused line as text, never as bytes that could break it.
std::string printable(const std::string& line) {
    std::string out = line;
    for (char& c : out)
        if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
    return out;
}

}  // namespace

std::optional<Finger> parseFingerLine(const std::string& line) {
    const std::vector<std::string> w = words(line);
    if (w.size() != 3 || w[0] != kTouchWord) return std::nullopt;
    const std::optional<int> x = coordinate(w[1], "x");
    const std::optional<int> y = coordinate(w[2], "y");
    if (!x || !y) return std::nullopt;
    return Finger{*x, *y};
}

FingerInput::~FingerInput() { remove(); }

bool FingerInput::open(const std::string& path, std::string& error) {
    if (mkfifo(path.c_str(), kFingerPipeMode) == 0) {
        // Set before the descriptor is opened, so that after a failure there remove still deletes
        // the new pipe.
        made_ = true;
    } else if (!(errno == EEXIST && isFifo(path))) {
        error = "cannot create the finger pipe " + path + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    // O_RDWR keeps a writer on the pipe, so reads see no end of file when clients leave;
    // O_NONBLOCK makes read fail once the pipe is empty, which ends the loop in takeLines.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot open the finger pipe " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::vector<std::string> FingerInput::madePipes() const {
    if (!made_) return {};
    return {path_};
}

std::vector<FingerLine> FingerInput::takeLines() {
    std::vector<FingerLine> lines;
    char chunk[kReadChunk];
    for (;;) {
        const ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = chunk[i];
            if (c != '\n') {
                // Bytes past the limit are dropped up to the line feed: a line of 80 can still
                // parse, one of 81 is refused and shown as its first 80 and three dots.
                if (partial_.size() < kMaxLine) partial_ += c;
                else overlong_ = true;
                continue;
            }
            FingerLine line;
            if (!overlong_) line.finger = parseFingerLine(partial_);
            if (!line.finger) line.refused = printable(partial_) + (overlong_ ? "..." : "");
            lines.push_back(std::move(line));
            partial_.clear();
            overlong_ = false;
        }
    }
    return lines;
}

void FingerInput::remove() {
    if (made_) unlink(path_.c_str());
    // Resetting made_ and fd_ makes a second call, such as the destructor's, do nothing.
    made_ = false;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace sim
