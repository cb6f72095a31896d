#include "files/history_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/paths.h"
#include "files/regular_file.h"
#include "files/replace_file.h"
#include "state/runstate.h"

namespace kiv::history {
namespace {

constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kFileMode = 0644;
// A compaction between the open and the lock replaces the file; the line
// then goes into the new one. More than a few in a row is no compaction.
constexpr int kOpenAttempts = 4;

void warn(const char* program, const char* what, const std::string& path, const char* why) {
    std::fprintf(stderr, "%s: warning: %s the history %s: %s\n", program, what, path.c_str(), why);
}

void warnDamaged(const char* program, const std::string& path, const std::vector<int>& lines) {
    for (const int line : lines)
        std::fprintf(stderr, "%s: warning: the history %s: line %d is damaged: skipped\n", program, path.c_str(),
                     line);
}

// mkdir -p, quietly: what cannot be made shows in the open after it.
void makeDirectories(const std::string& directory) {
    for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        mkdir(directory.substr(0, slash).c_str(), kDirectoryMode);
        if (slash == std::string::npos) return;
    }
}

int writeWhole(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

bool endsInLineFeed(int fd, off_t size) {
    char last = '\n';
    return size == 0 || (pread(fd, &last, 1, size - 1) == 1 && last == '\n');
}

// Under the file's lock: the file cut down to each screen's last lines,
// replaced whole. Runs that wait for the lock then find a new file.
void compactLocked(const char* program, const std::string& path) {
    std::string content;
    std::string reason;
    if (readRegularFile(path, content, reason) != FileRead::Read) return;
    const Parsed parsed = parseHistory(content);
    warnDamaged(program, path, parsed.damaged);
    const int error = replaceFileContents(path, compact(parsed.entries, kKeepPerScreen));
    if (error != 0) warn(program, "cannot cut down", path, std::strerror(error));
}

// Appends under the lock to the file that is at `path` once the lock is
// held. 0, EAGAIN when the file was replaced meanwhile, or the errno value.
int appendOnce(const char* program, const std::string& path, const std::string& line) {
    // Read too, to see whether the last line is whole. O_NONBLOCK: a named
    // pipe at the path must not hold the run.
    const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kFileMode);
    if (fd < 0) return errno;
    struct stat opened {};
    struct stat named {};
    int error = 0;
    if (fstat(fd, &opened) != 0) error = errno;
    else if (!S_ISREG(opened.st_mode)) error = EINVAL;
    else if (flock(fd, LOCK_EX) != 0) error = errno;
    else if (stat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)
        error = EAGAIN;
    if (error == 0) {
        // fstat again: the size under the lock, with every earlier line in.
        fstat(fd, &opened);
        const std::string whole = endsInLineFeed(fd, opened.st_size) ? line : "\n" + line;
        error = writeWhole(fd, whole);
        if (error == 0 && opened.st_size + static_cast<off_t>(whole.size()) > kCompactAtBytes)
            compactLocked(program, path);
    }
    close(fd);
    return error;
}

}  // namespace

std::optional<std::vector<Entry>> read(const char* program) {
    const std::string path = paths::history();
    std::string content;
    std::string reason;
    const FileRead result = readRegularFile(path, content, reason);
    if (result == FileRead::Missing) return std::vector<Entry>{};
    if (result == FileRead::Unreadable) {
        warn(program, "cannot read", path, reason.c_str());
        return std::nullopt;
    }
    Parsed parsed = parseHistory(content);
    warnDamaged(program, path, parsed.damaged);
    return std::move(parsed.entries);
}

void append(const char* program, const Entry& entry) {
    const std::string path = paths::history();
    makeDirectories(paths::directoryOf(path));
    const std::string line = formatLine(entry);
    int error = EAGAIN;
    for (int attempt = 0; attempt < kOpenAttempts && error == EAGAIN; ++attempt) error = appendOnce(program, path, line);
    if (error == EINVAL) warn(program, "cannot add to", path, text::kNotRegularFile);
    else if (error != 0) warn(program, "cannot add to", path, std::strerror(error));
}

void recordCalibration() {
    Entry entry;
    entry.time = now();
    entry.kind = Kind::Calibrated;
    entry.videoScreen = VideoScreenNum;
    if (const TouchScreenRecord* t = currentTouchScreen()) entry.touchScreen = t->portName;
    entry.by = gUtility == Utility::Full ? "zalko" : "zalkoLite";
    append(entry.by.c_str(), entry);
}

}  // namespace kiv::history
