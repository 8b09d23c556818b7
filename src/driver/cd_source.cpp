/*
 * Loads the description named by the -c word into run.cd and prints the texts shown around the
 * pieces, all on stderr. The word alone decides the reader: a cue sheet, the entry a query has
 * just left, or a CDDB file. The reader's result is a track count or a failure; a failure ends the
 * program with a message, and only a positive count reaches run.track_count. The summary takes its
 * count and texts from run, so the description must be in place before it is printed.
 */
#include "driver/cd_source.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cddb/cd_description.h"
#include "cddb/cddb_reader.h"
#include "cddb/cue_reader.h"
#include "common/exit.h"
#include "common/exit_status.h"
#include "common/split_state.h"
#include "common/splitpoint.h"
#include "common/terminal_text.h"
#include "common/text.h"
#include "driver/cd_texts.h"
#include "driver/chapter_source.h"
#include "driver/mode_drivers.h"
#include "driver/query_source.h"
#include "driver/run_options.h"
#include "splitpoints/output_name.h"

namespace {

// The freedb client leaves the chosen CD's entry under this name in the current directory.
constexpr char query_entry_name[] = "query.cddb";

using DescriptionName = std::array<char, 512>;  // as shown to the user: at most 511 characters

// Looks for the letters anywhere in the word, not just at its end: "disc.cue.txt" counts as a cue
// sheet, "disc.Cue" does not. cd_source_kind makes the same test, and the two must agree, or a
// sheet's texts would be cut by the CDDB limits.
bool is_cue_sheet(const char* source)
{
    return std::strstr(source, ".cue") != nullptr || std::strstr(source, ".CUE") != nullptr;
}

// Only the exact word counts; a file of that name can still be given as "./query".
bool is_query(const char* source)
{
    return std::strcmp(source, "query") == 0;
}

// The file the source is read from: the word itself, or the entry a query leaves behind.
const char* description_path(const char* source)
{
    // Both the reader and the messages take the name from here, so an error names the file that
    // was read.
    return is_query(source) ? query_entry_name : source;
}

// The name is cut first and made fit for the terminal afterwards. Callers use the returned
// string's data within the same call expression, while the temporary still lives.
std::string description_name(const char* source)
{
    DescriptionName name{};
    copy_text(name, description_path(source));
    return terminal_text(name.data());
}

constexpr const char* note_box_lines[] = {
    "+-----------------------------------------------------------------------------+",
    "|NOTE: When you use cddb/cue, splitted files might be not very precise due to:|",
    "|1) Who extracts CD tracks might use \"Remove silence\" option. This means that |",
    "|   the large mp3 file is shorter than CD Total time. Never use this option.  |",
    "|2) Who burns CD might add extra pause seconds between tracks.  Never do it.  |",
    "|3) Encoders might add some padding frames so  that  file is longer than CD.  |",
    "|4) There are several entries of the same cd on CDDB, find the best for yours.|",
    "|   Usually you can find the correct splitpoints for your mp3, so good luck!  |",
    "+-----------------------------------------------------------------------------+",
    "| TRY TO ADJUST SPLITS POINT WITH -a OPTION. Read man page for more details!  |",
    "+-----------------------------------------------------------------------------+",
};

// A start in CD frames as a cue sheet writes it, mm:ss:ff.
std::string cue_time(std::int64_t cd_frames)
{
    // A second has 75 CD frames and a minute 4500. For 20000 frames: 20000 / 4500 is 4, 20000 / 75
    // % 60 is 26 and 20000 % 75 is 50, so the text is "04:26:50". Minutes are not wrapped into
    // hours.
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(cd_frames / 4500),
                  static_cast<long long>(cd_frames / 75 % 60), static_cast<long long>(cd_frames % 75));
    return text;
}

}  // namespace

void read_cd_source(RunContext& run, SplitState& state)
{
    const char* source = run.options.cd_source;
    int track_count = 0;
    // The whole word is opened; only what is shown of it is cut, so a long path never opens
    // another file than the one named.
    if (is_cue_sheet(source)) {
        track_count = read_cue_file(source, run.cd);
    } else {
        // The query has to run before the read, since it leaves the entry that description_path
        // names.
        if (is_query(source))
            run_query_source(run, state);
        track_count = read_cddb_file(description_path(source), run.cd);
    }
    // This result and cue_going_back are tested before the general failure below, so that each
    // gets a message of its own.
    if (track_count == cue_several_files) {
        std::fprintf(stderr, "%s: this cue sheet names several files; cut each file with a sheet of its own.\n",
                     description_name(source).data());
        split_state_error_exit("", &state, exit_status::no_tracks);
    }
    if (track_count == cue_going_back) {
        // The number counts from 1 and names the later of the two tracks, so it must be at least
        // 2: for track 3 the entries compared are tracks[2] and tracks[1].
        const int track = cue_track_going_back(run.cd);
        const CdTrack& late = run.cd.tracks[static_cast<std::size_t>(track) - 1];
        const CdTrack& early = run.cd.tracks[static_cast<std::size_t>(track) - 2];
        std::fprintf(stderr,
                     "%s: track %02d starts at %s, before track %02d at %s; the INDEX 01 times of a cue sheet "
                     "must not go backwards.\n",
                     description_name(source).data(), track, cue_time(late.begin_cd_frames).c_str(), track - 1,
                     cue_time(early.begin_cd_frames).c_str());
        split_state_error_exit("", &state, exit_status::no_tracks);
    }
    // A count of zero fails too, so a run that goes on has at least one track to cut.
    if (track_count <= 0) {
        std::fprintf(stderr, "%s: this is not a valid cddb or cue file, try another.\n",
                     description_name(source).data());
        split_state_error_exit("", &state, exit_status::no_tracks);
    }
    run.track_count = track_count;
}

void print_cd_summary(const RunContext& run, const char* input_word)
{
    // The kind sets how artist and album are cut, so the summary shows them as the ID3v1 tag takes
    // them. Their controls are replaced only here, on the way to the terminal; a CDDB album needs
    // this most, as it is cut but not cleaned.
    const CdSourceKind kind = cd_source_kind(run.options.cd_source);
    if (is_chapters_source(run.options.cd_source))
        std::fprintf(stderr, "Reading chapters from %s...\n", terminal_text(input_word).c_str());
    else
        std::fprintf(stderr, "Reading informations from %s...\n", description_name(run.options.cd_source).data());
    std::fprintf(stderr, "Tracks: %d \n", run.track_count);
    std::fprintf(stderr, "Artist: %s\n", terminal_text(cd_artist_text(run.cd, kind)).c_str());
    std::fprintf(stderr, "Album: %s\n\n", terminal_text(cd_album_text(run.cd, kind)).c_str());
}

void print_cd_note_box()
{
    std::fputs("\n\n", stderr);
    // Each line is passed as an argument, not as the format, so a percent sign in the box would
    // print as it stands.
    for (const char* line : note_box_lines)
        std::fprintf(stderr, "%s\n", line);
    std::fputc('\n', stderr);
}
