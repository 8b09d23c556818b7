/*
 * Derives from the run's description the texts and times that one piece needs. The kind of source
 * picks the limits and whether a text is cut or cleaned first; changing either changes file names
 * and ID3v1 tags. The track texts take artist and album from the same two functions as the
 * summary, so both agree, while the full texts bypass cutting and cleaning.
 */
#include "driver/cd_texts.h"

#include <array>
#include <cstring>
#include <string_view>

#include "cddb/cd_description.h"
#include "common/splitpoint.h"
#include "common/text.h"
#include "driver/chapter_source.h"
#include "driver/run_options.h"
#include "splitpoints/output_name.h"

namespace {

// The widths of the fields names and ID3v1 tags have always been made from. A CUE sheet's texts
// are cut, then cleaned; a CDDB file's titles cleaned, then cut, its artist cut, then cleaned,
// its album only cut.
constexpr std::size_t cue_album_limit = 29;  // album and artist
// The limits count the bytes of text kept, without the terminator that cut adds room for.
constexpr std::size_t cue_title_limit = 254;
constexpr std::size_t cue_performer_limit = 126;
constexpr std::size_t cddb_part_limit = 30;   // artist and album of the disc title
constexpr std::size_t cddb_title_limit = 255;
constexpr std::size_t album_name_limit = 128;  // the album as @b gives it

// Keeps at most limit bytes, fewer where a UTF-8 character would be split: with limit 29, 28 ASCII
// letters and a two-byte character leave 28 bytes. A zero byte inside the text ends the result.
std::string cut(std::string_view text, std::size_t limit)
{
    std::string field(limit + 1, '\0');
    copy_text(field.data(), field.size(), text);
    field.resize(std::strlen(field.c_str()));
    return field;
}

// clean_name works in place on the terminated text, so the string's length has to be taken anew
// afterwards.
std::string cleaned(std::string text)
{
    clean_name(text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
}

}  // namespace

// A null word counts as a CDDB file.
CdSourceKind cd_source_kind(const char* source)
{
    const bool cue = source != nullptr && (std::strstr(source, ".cue") != nullptr || std::strstr(source, ".CUE") != nullptr ||
                                           is_chapters_source(source));
    return cue ? CdSourceKind::cue_sheet : CdSourceKind::cddb_file;
}

std::string cd_artist_text(const CdDescription& cd, CdSourceKind kind)
{
    return cleaned(cut(cd.artist, kind == CdSourceKind::cue_sheet ? cue_album_limit : cddb_part_limit));
}

std::string cd_album_text(const CdDescription& cd, CdSourceKind kind)
{
    if (kind == CdSourceKind::cue_sheet)
        return cleaned(cut(cd.album, cue_album_limit));
    return cut(cd.album, cddb_part_limit);
}

CdTrackTexts cd_track_texts(const RunContext& run, int track)
{
    const CdDescription& cd = run.cd;
    const CdSourceKind kind = cd_source_kind(run.options.cd_source);
    CdTrackTexts texts;
    texts.artist = cd_artist_text(cd, kind);
    texts.album = cd_album_text(cd, kind);
    // The album has at most 30 bytes by now, so this limit takes nothing off; the cleaning matters
    // for a CDDB album, which comes here only cut.
    texts.album_for_names = cleaned(cut(texts.album, album_name_limit));
    texts.full_album = cd.album;
    if (track < 1 || static_cast<std::size_t>(track) > cd.tracks.size())
        return texts;
    const auto index = static_cast<std::size_t>(track - 1);
    const CdTrack& entry = cd.tracks[index];
    if (kind == CdSourceKind::cue_sheet) {
        texts.title = cleaned(cut(entry.title, cue_title_limit));
        texts.track_performer = cleaned(cut(entry.performer, cue_performer_limit));
    } else {
        // Cleaning comes first here, so the limit applies to the cleaned title. track_performer
        // stays empty for this kind.
        texts.title = cut(cleaned(entry.title), cddb_title_limit);
    }
    texts.full_title = entry.title;
    // Only the full text falls back to the album's artist; track_performer stays empty, so a
    // missing performer can still be told.
    texts.full_performer = entry.performer.empty() ? cd.artist : entry.performer;
    texts.begin = entry.begin;
    texts.begin_cd_frames = entry.begin_cd_frames;
    texts.begin_milliseconds = entry.begin_milliseconds;
    texts.chapter_id = entry.chapter_id;
    // A track ends where the next one begins. The last has no next: its end in seconds becomes
    // end_of_input, and its ends in CD frames and milliseconds keep their default of -1.
    if (index + 1 < cd.tracks.size()) {
        texts.end = cd.tracks[index + 1].begin;
        texts.end_cd_frames = cd.tracks[index + 1].begin_cd_frames;
        texts.end_milliseconds = cd.tracks[index + 1].begin_milliseconds;
    } else {
        texts.end = end_of_input;
    }
    return texts;
}
