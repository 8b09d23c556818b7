// A file the program writes (a piece, an album's member, the silence log, a CDDB entry) reaches
// its name only whole. It is written beside its name, in the same folder, to a new file of its
// own under a short hidden name (".segmora-PID-N.part"), and renamed onto the name once it is
// complete, as cp and rsync do: at no instant does the name hold part of it, and a failed or
// stopped write leaves nothing under the name. A name that is a device, a FIFO or a socket
// (/dev/null, a player's FIFO) cannot be replaced and is written in place. A symbolic link or a
// directory at the name is refused: nothing is written through a link, nor over one.
//
// The files are closed, not synced: after a power cut the name holds either what it held before
// or the whole new file, or the new file's data is not all on disk yet; a hidden ".part" file
// may be left over.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

// How an output treats a file already at its name.
enum class ExistingFile { replace, keep };

class OutputFile {
public:
    static constexpr int default_in_place_flags = 02;  // O_RDWR
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // A file still unfinished when its owner goes away is removed.
    ~OutputFile();

    // Opens the output for the path (relative to the working directory; its folder part is taken
    // as it is, links included). Returns 0, or the system's error number (nothing opened):
    // ELOOP for a symbolic link at the name, EISDIR for a directory, or what creating the hidden
    // file said. A file that keep holds on to is found at the commit, which then fails: the plan
    // checks the names before, and one taken meanwhile fails that output alone. in_place_flags: how a device, FIFO or
    // socket at the name is opened (O_RDWR by default: a piece may be read back).
    [[nodiscard]] int open(const std::string& path, ExistingFile existing = ExistingFile::replace,
                           int in_place_flags = default_in_place_flags);

    // The same for the name leaf inside the open folder (which stays the caller's; AT_FDCWD for
    // the working directory). The folder must stay open until the output is committed or
    // discarded.
    [[nodiscard]] int open_in(int folder, std::string_view leaf, ExistingFile existing = ExistingFile::replace,
                              int in_place_flags = default_in_place_flags);

    // Open for reading and writing: a hidden file's or the in-place file's descriptor; -1 when
    // none is open.
    [[nodiscard]] int descriptor() const { return descriptor_; }
    // Written in place (a device, a FIFO, a socket): nothing is renamed, nothing removed.
    [[nodiscard]] bool in_place() const { return in_place_; }
    // The status of the file being written, as it stood when it was opened.
    [[nodiscard]] const struct stat& status() const { return status_; }

    // A stream (fdopen) now owns the descriptor and closes it; the output forgets it.
    void descriptor_taken_over() { descriptor_ = -1; }

    // Closes the descriptor (when the output still holds it) and puts the file at its name:
    // renamed onto it, replacing a file there unless the output keeps existing files. Returns 0,
    // or the system's error number: the file is then removed (EEXIST: a file took the name
    // meanwhile and was kept).
    [[nodiscard]] int commit();

    // Closes the descriptor and removes the unfinished file. Nothing happens to a file written
    // in place or to one already committed.
    void discard();

private:
    int open_leaf(int folder, std::string_view leaf, ExistingFile existing, int in_place_flags);
    int prepare(int folder, std::string_view leaf, ExistingFile existing, int in_place_flags);
    void release_folder();

    int folder_ = -1;          // the folder's descriptor, when the output opened it itself
    int folder_used_ = -1;     // the folder the hidden file lives in (AT_FDCWD included)
    std::string leaf_;         // the name inside that folder
    std::string hidden_;       // the hidden file's name inside that folder; empty: none pending
    int descriptor_ = -1;
    int slot_ = -1;            // the stop handlers' record of the hidden file
    bool in_place_ = false;
    ExistingFile existing_ = ExistingFile::replace;
    struct stat status_ {};
};

// What a name stands for, as the plan check sees it before a piece is written.
enum class NameKind { missing, regular, other_file, symbolic_link, directory };
[[nodiscard]] NameKind name_kind(const char* path);

// Puts the hidden file at its name without replacing what is there: renameat2 with
// RENAME_NOREPLACE, or a hard link and unlink where the file system lacks it. Returns 0 or the
// system's error number (EEXIST when a file is at the name).
[[nodiscard]] int rename_without_replace(int folder, const char* from, const char* to);

// SIGINT, SIGTERM and SIGHUP remove the unfinished files of every open output and then end the
// program by the same signal, so that the shell sees what stopped it. Called once, at start.
void install_stop_handlers();

// For a thread of the program's own: the stop signals go to the main thread, never to it.
void block_stop_signals();
