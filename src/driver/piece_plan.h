// The piece plan: what every mode decides before a byte is written. The standard, fixed-time
// and CD modes, the silence split and the sync-error split each make one for the current input;
// the one writer (plan_writer.h) carries any of them out, or prints it for a dry run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How the plan's pieces are cut, named and reported: each kind keeps the progress lines and the
// statuses its users know.
enum class PlanKind { standard, fixed_time, cd, silence, sync, wrap };

// A cut as the engine computes with it (seconds), and the same place as a whole count of samples
// at the input's rate, exact where the float is not: from the typed hundredths, the CD frame or
// the silence's own frame. end_of_input / end_of_input_sample: the end of the input.
inline constexpr std::int64_t end_of_input_sample = -1;

// The texts a piece's name is made from. The -o variables take them; a mode's default name is
// already whole in default_name.
struct PieceNameParts {
    std::string artist;     // @a
    std::string album;      // @b
    std::string performer;  // @p
    std::string title;      // @t
    std::string default_name;  // without -o: the mode's own name, before its extension
};

// A piece's tag texts. The ID3v1 tag takes them as they stand here, cut to its widths; the
// ID3v2 tag (-2) takes the full_ texts where they are given: a description's texts whole, in the
// bytes it gave (UTF-8 where it was), before any clean-up for names.
struct PieceTagTexts {
    std::string title;
    std::string performer;  // the artist field
    std::string album;
    std::string year;
    std::uint8_t genre = 255;  // ID3v1 genre number, 255 = none
    std::string full_title;
    std::string full_performer;
    std::string full_album;
    std::string chapter_id;  // -c chapters: the chapter whose own frames the ID3v2 tag takes
};

struct PlannedPiece {
    float begin = 0.0f;
    float end = 0.0f;  // end_of_input: to the end of the input
    std::int64_t begin_sample = 0;
    std::int64_t end_sample = end_of_input_sample;
    // The sync-error split copies byte ranges: its pieces' places are offsets (end_of_input_offset
    // for the last), not times.
    std::int64_t begin_offset = 0;
    std::int64_t end_offset = 0;
    int number = 0;  // from 1: @n, the progress percentage and the tag's track number
    PieceNameParts name;
    PieceTagTexts tag;
    // Starts at its own begin rather than where the piece before it ended (the silence split
    // that leaves the silences out).
    bool starts_afresh = false;
};

struct PiecePlan {
    PlanKind kind = PlanKind::standard;
    std::vector<PlannedPiece> pieces;
    int piece_total = 0;  // the n of "k of n"; 0 while unknown (fixed time from a pipe)
    // The fixed-time mode: pieces follow every step seconds until the input ends, however many
    // the plan holds; the writer adds the ones the input still has room for.
    float step = 0.0f;
    std::int64_t step_milliseconds = 0;  // the same length exactly, as typed
    bool tagged = false;          // an ID3v1 tag behind each piece (and -2's in front)
    bool names_known = false;     // the -o variables @a @b @p @t stand for description texts
    // A CD plan made of the input's own chapters (-c chapters): no note on CD times after it, and
    // a chapter that the input ends before is named.
    bool chapters = false;
};
