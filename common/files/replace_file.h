// Replacing a file's contents so that readers, and a crash or a full disk,
// see either the old file whole or the new one whole.
#pragma once

#include <optional>
#include <string>

#include "state/run_end.h"

namespace kiv {

// Linux gives up on a chain of symbolic links after this many.
constexpr int kMaxLinkHops = 40;

// A site may keep a file of the driver package elsewhere and link its fixed
// path to it; a rewrite must then replace the file at the end of the links
// and keep the links. Follows `path` link by link (a relative link from its
// own directory) and sets `target` to the first name that is no link:
// `path` itself when it is no link or does not exist. Returns 0; ENOENT,
// with `target` the missing name, when a link names nothing; ELOOP past
// kMaxLinkHops links (a loop among them); or the errno value of a link that
// cannot be read.
int followLinks(const std::string& path, std::string& target);

// Replaces a file through a copy beside it, under a name of its own (for
// "MonToCom.txt", "MonToCom.txt.zalko-new"). The copy is also the file's
// lock: it is made anew and locked for as long as it is written, so two
// runs never write one copy, and the second waits until the first has put
// its copy in place. A copy that nobody holds is what a run that died
// (killed, or the power lost) left: the next one removes it. From the
// copy's making to its rename, a stop of the run waits; an end that cannot
// wait removes the copy. The file is old or new, and whole, throughout.
// A file rewritten from what it holds (a history that grows) is read once
// its copy is taken: no other run changes it in between.
class ReplacementCopy {
public:
    // Takes the copy `copyPath` for the file `path`, waiting while another
    // run writes it.
    ReplacementCopy(const std::string& path, const std::string& copyPath);
    // Removes the copy unless it took the file's place; lets the lock go.
    ~ReplacementCopy();
    ReplacementCopy(const ReplacementCopy&) = delete;
    ReplacementCopy& operator=(const ReplacementCopy&) = delete;

    // 0 once the copy is made and held; else the errno value of the failure.
    int error() const { return error_; }
    // Writes `content` to the copy with the file's mode, and puts it on
    // disk: 0, or the errno value (the copy is then removed).
    int write(const std::string& content);
    // Renames the written copy over the file: 0, or the errno value.
    int install();

private:
    enum class Taken { Held, Failed, Again };
    Taken makeCopy();
    void discard();

    std::string path_;
    std::string copyPath_;
    int fd_ = -1;
    int error_ = 0;
    bool ours_ = false;  // the copy at its name is this one's, locked
    bool written_ = false;
    std::optional<runend::Settling> settling_;
};

// The copy's name for `path`: beside it, a name of this system's own.
std::string copyPathFor(const std::string& path);

// Replaces `path` whole with `content` through its ReplacementCopy at
// copyPathFor(path). On failure `path` is left as it was, no copy is left,
// and the errno value is returned; 0 on success.
int replaceFileContents(const std::string& path, const std::string& content);

// Writes the whole of `content` from the start of the file open at `fd`,
// cuts the file to that length, syncs it and closes `fd`, in every case.
// 0, or the errno value of the first failure.
int writeSyncAndClose(int fd, const std::string& content);

// Writes `content` over the existing regular file at `path` in place, cuts
// it to that length and syncs it. For a file that may be written but whose
// directory may not; a crash midway can leave it mixed. 0, or the errno
// value (EINVAL for a path that is no regular file).
int overwriteFileContents(const std::string& path, const std::string& content);

}  // namespace kiv
