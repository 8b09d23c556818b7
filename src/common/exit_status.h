// Every exit status the program ends with, in one table. Some values (126 to 132) overlap what
// shells report for signals; they are the program's own, kept as users' scripts know them.
#pragma once

namespace exit_status {

inline constexpr int ok = 0;
// Usage, options, a system call that failed (open, memory, sockets), a piece that could not be
// written, a name that cannot be used.
inline constexpr int failure = 1;
inline constexpr int not_extracted = 102;       // Ogg input; a wrapped file that cannot be extracted
inline constexpr int ogg_with_errors = 103;     // Ogg input with -e
inline constexpr int query_no_cd = 104;         // the CD database search found nothing
inline constexpr int query_refused = 107;       // the server refused or broke the conversation
inline constexpr int query_no_entry = 108;      // no entry in the server's answer
inline constexpr int query_input_ended = 109;   // the user's answers ended
inline constexpr int no_tracks = 110;           // the CD source yields no track
inline constexpr int no_time = 111;             // no time among the positional words
inline constexpr int no_splitpoint_pair = 112;  // no usable pair of splitpoints
inline constexpr int ambiguous_pattern = 113;   // -o may give two pieces one name
inline constexpr int bad_parameters = 114;      // -p recognised nothing
inline constexpr int bad_threshold = 116;       // threshold or gap out of range
inline constexpr int bad_offset = 117;          // offset out of range
inline constexpr int bad_minimum = 118;         // negative minimum silence length
inline constexpr int needs_seeking = 119;       // standard input or -k with -s, -a, -e, -w
inline constexpr int not_mp3 = 121;             // the input is no MP3 stream
inline constexpr int sync_walk_failed = 122;    // -e: the walk could not read the input
inline constexpr int no_sync_errors = 123;      // -e: one unbroken stream
inline constexpr int too_many_sync_errors = 124;
inline constexpr int aborted = 125;             // the user said no to a question
inline constexpr int sync_same_file = 126;      // -e: a piece would be the input
inline constexpr int sync_piece_failed = 127;   // -e: a piece failed; also an illegal -o variable
inline constexpr int illegal_variable = 127;
inline constexpr int silence_same_file = 128;   // -s: a piece would be the input
inline constexpr int bad_fixed_time = 129;      // -t: not a time, or 0
inline constexpr int same_file = 130;           // a piece would be the input
inline constexpr int cd_cannot_start = 131;     // -c: a track cannot start, or the input ends early
inline constexpr int cannot_start = 132;        // a piece cannot start: its begin is past the input
inline constexpr int wrap_damaged = 133;
inline constexpr int wrap_length_unknown = 134;
inline constexpr int wrap_too_new = 135;        // a wrap index newer than this program reads
inline constexpr int wrap_empty_index = 136;
// -s: no silence found in a file. A parent process sees its low 8 bits, 145.
inline constexpr int no_silence = 401;

}  // namespace exit_status
