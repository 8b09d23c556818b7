// The output file of one piece, shared by the byte-range copy and the frame-mode walks.
#pragma once

#include <cstdint>
#include <cstdio>

// Opens the named output: "-" is standard output; any other name is created or truncated for
// reading and writing ("wb+") so that the tag check can read it back. If it cannot be opened, a
// newline and the system error for the name go to standard error and the run ends with status 1.
[[nodiscard]] std::FILE* open_piece_output(const char* name);

// Closes an output from open_piece_output; standard output is flushed and stays open, so that
// every piece of an "-o -" run reaches it in order. Returns 0, or EOF when flushing or closing
// failed (data may be lost).
int close_piece_output(std::FILE* output);

// Puts the 128-byte tag at the end of the output: over its last 128 bytes when they begin with
// "TAG", else appended. With require_seek, the tag is written only when positioning the output
// succeeded; without it an output that cannot be positioned gets the tag appended.
// Returns 0, or -5 when the tag could not be written.
[[nodiscard]] int write_piece_tag(std::FILE* output, const unsigned char* tag, bool require_seek);

// Writes the bytes straight to the output's descriptor, past its stdio buffer, which the caller
// has flushed: for large blocks stdio would first copy most of each into its buffer. Later stdio
// writes land behind these; stdio positions relative to the end or to the descriptor's place, so
// it stays right. Returns false when writing failed.
[[nodiscard]] bool write_past_buffer(std::FILE* output, const unsigned char* bytes, std::size_t count);
