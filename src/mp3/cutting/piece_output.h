// The output file of one piece, shared by every way of cutting.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include <sys/types.h>

#include "common/output_file.h"
#include "mp3/frames/id3v1.h"

// Writes into a piece's file go best on whole blocks of this many bytes: the file system keeps
// the file's pages in blocks as large as the writes that fill them, and writes that end inside a
// block measured a seventh slower over a whole piece (bench/README.md). Within a block, a write
// ends on a page boundary.
inline constexpr std::int64_t output_block = std::int64_t{256} * 1024;
inline constexpr std::int64_t output_page = 4096;

// --no-clobber: whether the pieces of this run keep files that are at their names. Set once by the
// driver before the first piece.
void set_piece_outputs_keep_existing(bool keep);
[[nodiscard]] bool piece_outputs_keep_existing();

// Owns the output of one piece from the moment it is opened until the piece is done. A piece that
// did not come out whole must not be left behind looking like one: an output that is still open
// when its owner goes away (the run ended inside the piece, or the way of cutting gave up early),
// and one that finish() is told failed, is closed and its file removed. Standard output ("-")
// cannot be taken back; it is only flushed, and stays open for the next piece.
// The output name of a piece cut and written nowhere: a dry run cuts each piece as the run
// would, to learn what the run does, and writes none.
inline constexpr char nowhere_output[] = "";

class PieceOutput {
public:
    // Opens the named output: "-" is standard output; the empty name (nowhere_output) writes
    // nowhere, for a dry run; any other name gets a new hidden file of its own beside it, open for
    // reading and writing so that the tag check can read it back, renamed onto the name when the
    // piece is finished whole (a device, FIFO or socket at the name is written in place;
    // common/output_file.h). With keep, a file at the name is never replaced. If it cannot be
    // opened, opened() is false, errno tells why, and the output holds nothing to finish.
    // The prefix (an ID3v2 tag) goes in first, so that every way of cutting writes the piece
    // itself behind it.
    explicit PieceOutput(const char* name, std::span<const unsigned char> prefix = {},
                         ExistingFile existing = piece_outputs_keep_existing() ? ExistingFile::keep : ExistingFile::replace);
    ~PieceOutput();
    PieceOutput(const PieceOutput&) = delete;
    PieceOutput& operator=(const PieceOutput&) = delete;

    [[nodiscard]] bool opened() const { return file_ != nullptr; }
    [[nodiscard]] std::FILE* file() const { return file_; }
    [[nodiscard]] bool is_standard_output() const { return file_ == stdout; }
    [[nodiscard]] const std::string& name() const { return name_; }
    // The bytes in front of the piece itself: where its first frame lies in a file of its own.
    [[nodiscard]] std::int64_t prefix_size() const { return prefix_size_; }

    // Appends the tag (none: nothing) behind the piece; no way of cutting copies the input's own
    // tag into a piece that gets a new one (PieceWriter::put_tag). Standard output takes it where
    // it stands. Returns split_ok, or split_write_failed when it could not be written.
    [[nodiscard]] int append_tag(const Id3v1Tag* tag);

    // Ends the piece with the way of cutting's result (split_result.h): a piece that was written
    // (split_piece_written: split_ok, split_seek_back, split_end_of_input, split_maybe_vbr,
    // split_became_vbr, split_became_vbr_at_end) is
    // closed and kept; one that could not start or failed (any other result) is closed and
    // removed. A close or a rename onto the name that fails turns a written piece into a failed
    // one. Returns the final result, errno holding the system's reason when it is a failure.
    // Later calls return it again and do nothing.
    int finish(int result);

private:
    void remove_file();

    std::string name_;
    // Declared before the stream that is opened on its descriptor.
    OutputFile output_;
    std::unique_ptr<char[]> buffer_;  // the stream's stdio buffer: made before the stream, freed after it
    std::FILE* file_ = nullptr;
    std::int64_t prefix_size_ = 0;
    bool prefix_failed_ = false;
    bool finished_ = false;
    int result_ = 0;
};

// Writes the bytes straight to the output's descriptor, past its stdio buffer, which the caller
// has flushed: for large blocks stdio would first copy most of each into its buffer. Later stdio
// writes land behind these; stdio positions relative to the end or to the descriptor's place, so
// it stays right. Returns false when writing failed.
[[nodiscard]] bool write_past_buffer(std::FILE* output, const unsigned char* bytes, std::size_t count);

// Writes the bytes through the output's stdio buffer. Returns false when not all were written;
// no bytes is nothing to write.
[[nodiscard]] bool write_all(std::FILE* output, const unsigned char* bytes, std::size_t count);
