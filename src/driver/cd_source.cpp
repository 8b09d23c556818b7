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
#include "common/split_state.h"
#include "common/splitpoint.h"
#include "common/terminal_text.h"
#include "common/text.h"
#include "driver/mode_drivers.h"
#include "driver/query_source.h"
#include "driver/run_options.h"
#include "splitpoints/output_name.h"

namespace {

// The freedb client leaves the chosen CD's entry under this name in the current directory.
constexpr char query_entry_name[] = "query.cddb";

using DescriptionName = std::array<char, 512>;  // as shown to the user: at most 511 characters

bool is_cue_sheet(const char* source)
{
    return std::strstr(source, ".cue") != nullptr || std::strstr(source, ".CUE") != nullptr;
}

CdSourceKind source_kind(const char* source)
{
    return is_cue_sheet(source) ? CdSourceKind::cue_sheet : CdSourceKind::cddb_file;
}

// The widths and the clean-up that the split state's fields have always had, until names and
// ID3v1 tags are made from the description itself. A CUE sheet's texts were cut, then cleaned;
// a CDDB file's titles cleaned, then cut, its artist cut, then cleaned, its album only cut.
constexpr std::size_t cue_album_limit = 29;  // album and artist
constexpr std::size_t cue_title_limit = 254;
constexpr std::size_t cue_performer_limit = 126;
constexpr std::size_t album_name_limit = 128;  // the album as @b gives it

template <std::size_t N>
void store_cut_then_cleaned(std::array<char, N>& field, std::size_t limit, std::string_view text)
{
    copy_text(field.data(), limit + 1 < N ? limit + 1 : N, text);
    clean_name(field.data());
}

std::string cleaned(std::string_view text)
{
    std::string copy(text);
    clean_name(copy.data());
    copy.resize(std::strlen(copy.c_str()));
    return copy;
}

// The album and the artist as the state has always held them (and the summary shown them).
std::array<char, 31> state_album(const CdDescription& cd, CdSourceKind kind)
{
    std::array<char, 31> album{};
    if (kind == CdSourceKind::cue_sheet)
        store_cut_then_cleaned(album, cue_album_limit, cd.album);
    else
        copy_text(album, cd.album);
    return album;
}

std::array<char, 31> state_artist(const CdDescription& cd, CdSourceKind kind)
{
    std::array<char, 31> artist{};
    store_cut_then_cleaned(artist, kind == CdSourceKind::cue_sheet ? cue_album_limit : artist.size() - 1, cd.artist);
    return artist;
}

bool is_query(const char* source)
{
    return std::strcmp(source, "query") == 0;
}

// The file the source is read from: the word itself, or the entry a query leaves behind.
const char* description_path(const char* source)
{
    return is_query(source) ? query_entry_name : source;
}

DescriptionName description_name(const char* source)
{
    DescriptionName name{};
    copy_text(name, description_path(source));
    return name;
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

}  // namespace

void fill_state_from_description(const CdDescription& cd, CdSourceKind kind, SplitState& state)
{
    const bool cue = kind == CdSourceKind::cue_sheet;
    state.album = state_album(cd, kind);
    state.artist = state_artist(cd, kind);
    copy_text(state.year, cd.year);
    state.genre = cd.genre;
    const std::size_t count = cd.tracks.size() < max_tracks ? cd.tracks.size() : max_tracks;
    for (std::size_t k = 0; k < count; ++k) {
        const CdTrack& track = cd.tracks[k];
        auto& title = state.track_titles[k + 1];
        if (cue) {
            store_cut_then_cleaned(title, cue_title_limit, track.title);
            store_cut_then_cleaned(state.track_performers[k + 1], cue_performer_limit, track.performer);
        } else {
            copy_text(title, cleaned(track.title));
        }
        state.splitpoints[k] = track.begin;
    }
    state.splitpoints[count] = end_of_input;
    // The album as the -o variable @b puts it into names.
    store_cut_then_cleaned(state.track_performers[0], album_name_limit, state.album.data());
}

void read_cd_source(RunContext& run, SplitState& state)
{
    const char* source = run.options.cd_source;
    int track_count = 0;
    // The whole word is opened; only what is shown of it is cut, so a long path never opens
    // another file than the one named.
    if (is_cue_sheet(source)) {
        track_count = read_cue_file(source, run.cd);
    } else {
        if (is_query(source))
            run_query_source(run, state);
        track_count = read_cddb_file(description_path(source), run.cd);
    }
    if (track_count == cue_several_files) {
        std::fprintf(stderr, "%s: this cue sheet names several files; cut each file with a sheet of its own.\n",
                     description_name(source).data());
        split_state_error_exit("", &state, 110);
    }
    if (track_count <= 0) {
        std::fprintf(stderr, "%s: this is not a valid cddb or cue file, try another.\n",
                     description_name(source).data());
        split_state_error_exit("", &state, 110);
    }
    fill_state_from_description(run.cd, source_kind(source), state);
    run.track_count = track_count;
}

void print_cd_summary(const RunContext& run, const SplitState& /*state*/)
{
    const CdSourceKind kind = source_kind(run.options.cd_source);
    std::fprintf(stderr, "Reading informations from %s...\n", description_name(run.options.cd_source).data());
    std::fprintf(stderr, "Tracks: %d \n", run.track_count);
    std::fprintf(stderr, "Artist: %s\n", terminal_text(state_artist(run.cd, kind).data()).c_str());
    std::fprintf(stderr, "Album: %s\n\n", terminal_text(state_album(run.cd, kind).data()).c_str());
}

void print_cd_note_box()
{
    std::fputs("\n\n", stderr);
    for (const char* line : note_box_lines)
        std::fprintf(stderr, "%s\n", line);
    std::fputc('\n', stderr);
}
