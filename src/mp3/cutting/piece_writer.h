// The one writer of a piece: every way of cutting (bytes, frames, exact cuts), the sync-error
// split's byte ranges and the members of a wrapped album put their output through it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>

#include "mp3/bytes/byte_source.h"
#include "mp3/frames/id3v1.h"
#include "mp3/cutting/piece_output.h"
#include "mp3/cutting/split_result.h"

// Where a piece starts in an output, or -1 when what is written there cannot be put back later:
// a pipe or terminal cannot be positioned, and an output opened for appending would take it at
// its end instead.
[[nodiscard]] off_t piece_start_in(std::FILE* output);

// An output opened elsewhere, with the checks its name needs (a wrapped album's member: opened on
// its folder's descriptor, never through a symbolic link, never over the input), which the writer
// takes over: its descriptor, and how it is kept or taken back.
class AdoptedOutput {
public:
    AdoptedOutput() = default;
    AdoptedOutput(const AdoptedOutput&) = delete;
    AdoptedOutput& operator=(const AdoptedOutput&) = delete;
    virtual ~AdoptedOutput() = default;
    [[nodiscard]] virtual int descriptor() const = 0;
    // Closes the file and keeps it. Returns false when closing reported an error.
    [[nodiscard]] virtual bool keep() = 0;
    // Closes the file and removes it.
    virtual void discard() = 0;
};

// Owns one piece's output from open to finish, above PieceOutput (which opens, keeps or removes
// the file): the prefix frames (the Xing or Info frame, and with exact cuts the reservoir frame),
// the runs of input bytes, the patch of the Xing frame once the piece is read, the ID3v1 tag, and
// the end, which keeps a written piece and removes one that failed. A write that fails is
// remembered: the writer's failed() tells the way of cutting, which ends the piece with it.
class PieceWriter {
public:
    // Opens the named output ("-": standard output) with the ID3v2 tag (none: nothing) in front.
    // When it cannot be opened, opened() is false and open_error() tells the system's reason.
    explicit PieceWriter(const char* name, std::span<const unsigned char> id3v2_tag = {});
    // Takes over an output opened elsewhere; it has no buffer, and cannot be positioned.
    explicit PieceWriter(AdoptedOutput& adopted) : adopted_(&adopted) {}
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;
    // A piece not finished was cut short: it is ended as failed.
    ~PieceWriter();

    [[nodiscard]] bool opened() const { return adopted_ != nullptr || output_->opened(); }
    [[nodiscard]] int open_error() const { return open_error_; }
    // The result of a piece whose output could not be opened: split_cannot_open and the reason.
    [[nodiscard]] PieceResult cannot_open() const
    {
        PieceResult result(split_cannot_open);
        result.system_error = open_error_;
        return result;
    }
    [[nodiscard]] bool failed() const { return failed_; }
    // Marks the piece as not whole, for a failure met outside the writer.
    void fail() { note_failure(); }

    // Starts the piece behind its ID3v2 tag: what was written so far reaches the output, and
    // where the piece starts is noted for patch_prefix.
    void start_piece();
    // Where the piece starts in the output (start_piece), -1 when the prefix cannot be patched.
    [[nodiscard]] off_t piece_start() const { return piece_start_; }

    // Writes bytes through the output's buffer: the prefix frames, and frames written one by one.
    void put(std::span<const unsigned char> bytes);

    // Writes a run of input bytes straight to the output, past its buffer (see write_past_buffer),
    // which is emptied first when something went through it since. Returns false when this run
    // (or the emptying) failed.
    bool put_run(std::span<const unsigned char> bytes);

    // Copies the input bytes from begin up to end, read at their offsets from a positioned
    // source, as runs. Returns false when the input held fewer, a read failed or a write failed.
    bool copy_from(ByteSource& input, std::int64_t begin, std::int64_t end);

    // How many bytes the output holds so far (behind whatever it held when opened), -1 when it
    // cannot tell: runs align on the output's blocks by it.
    [[nodiscard]] std::int64_t offset() const;

    // What patch_prefix did.
    enum class Patch { done, cannot_position, failed };
    // Puts the frame over the prefix written at the piece's start, once the piece is read; what
    // is written after it goes at the end of the output again. cannot_position: the output cannot
    // be positioned (nothing is written and nothing failed); failed: writing failed (failed() is
    // then true).
    Patch patch_prefix(std::span<const unsigned char> frame);

    // Puts the 128-byte tag (none: nothing) behind the piece. No way of cutting copies the
    // input's own ID3v1 tag into a piece that gets a new one, so the tag always goes at the end.
    void put_tag(const Id3v1Tag* tag);

    // Ends the piece with the way of cutting's result (split_result.h): a written one is kept,
    // any other removed; a write or close that failed turns a written piece into a failed one.
    // Returns the final result, errno holding the system's reason when it is split_write_failed;
    // later calls return it again.
    int finish(int result);

    // Empties the output's buffer, so that runs may go past it.
    void flush_if_buffered();

private:
    // After a patch, goes back to the end of the output before the next write.
    void back_to_the_end();
    // Marks the piece as failed, keeping the system's reason of the first failure.
    void note_failure();


    std::optional<PieceOutput> output_;  // an output of its own, opened by name
    AdoptedOutput* adopted_ = nullptr;   // or one taken over
    int open_error_ = 0;
    bool finished_ = false;
    int result_ = 0;
    off_t piece_start_ = -1;
    bool failed_ = false;
    int write_error_ = 0;  // errno of the first failure
    bool buffered_ = true;  // bytes may wait in the output's buffer
    bool patched_ = false;  // the output stands behind the patched prefix, not at its end
};
