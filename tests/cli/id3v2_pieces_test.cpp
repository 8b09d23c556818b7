// End-to-end runs of -2: every tagged piece starts with an ID3v2.3 tag that independent readers
// (mutagen, ffprobe) read as written: the piece's own texts uncut, the track as k/n, and the
// input's album frames with the picture byte for byte, while the ID3v1 tag stays as it was and the
// audio between the tags is exactly the input's, with right Xing counts in frame mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/files.h"
#include "support/frame_walk.h"
#include "support/id3v2_fixture.h"
#include "support/judges.h"

namespace {

constexpr std::size_t id3v1_size = 128;
const std::string filler_album = "Splitted by Segmora v. 2.1";
// Long, and far from Latin: the title of every piece of the standard and fixed-time modes.
const std::string long_name = "Жёлтый концерт — 黄色いコンサート, recorded live.mp3";

std::string as_text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// An album file as taggers leave it: the album tag, then the frames of a fixture.
std::string tagged(const char* audio_fixture, const Bytes& tag)
{
    return as_text(tag) + read_file(fixture(audio_fixture));
}

// The size of the ID3v2 tag at the start of the bytes (header, body, footer), 0 when none.
std::size_t id3v2_length(const std::string& bytes)
{
    if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0)
        return 0;
    std::size_t size = 0;
    for (int i = 6; i < 10; ++i)
        size = size * 128 + static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return 10 + size + ((static_cast<unsigned char>(bytes[5]) & 0x10) != 0 ? 10 : 0);
}

std::uint32_t big_endian(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The length of the Xing or Info frame that the audio starts with, 0 when it starts with none.
std::size_t leading_xing_length(const std::string& audio)
{
    const FrameWalk walk = walk_frames(audio, 0);
    if (walk.starts.size() < 2)
        return 0;
    const auto length = static_cast<std::size_t>(walk.starts[1]);
    const std::string frame = audio.substr(0, length);
    return frame.find("Xing") != std::string::npos || frame.find("Info") != std::string::npos ? length : 0;
}

// The longest start of a UTF-8 text that fits limit bytes and ends between two characters.
std::string utf8_prefix(const std::string& text, std::size_t limit)
{
    std::size_t end = 0;
    while (end < text.size()) {
        const auto lead = static_cast<unsigned char>(text[end]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (end + length > limit)
            break;
        end += length;
    }
    return text.substr(0, end);
}

struct ExpectedPiece {
    std::string name;
    std::string title;
    std::string artist;
    std::string track;
};

// The texts of the album tag as a piece must carry them (mutagen's keys, version 2.3 frames).
std::map<std::string, std::string> album_frames()
{
    const AlbumTexts album;
    return {{"TALB", album.album},       {"TPE2", album.album_artist}, {"TYER", album.year},
            {"TCON", album.genre},       {"TCOM", album.composer},     {"TPOS", album.disc},
            {"TCOP", album.copyright},   {"TPUB", album.publisher},    {"COMM::eng", album.comment}};
}

// Checks one piece's two tags; returns the audio between them.
std::string check_piece(const ProgramRun& run, const ExpectedPiece& expected, const std::string& dir,
                        bool input_tagged)
{
    SCOPED_TRACE(expected.name);
    const auto found = run.files.find(expected.name);
    if (found == run.files.end()) {
        ADD_FAILURE() << "no piece " << expected.name;
        return {};
    }
    const std::string& piece = found->second;
    const std::string path = dir + "/piece.mp3";
    write_file(path, piece);

    const Id3v2Reading tag = mutagen_id3v2(path);
    EXPECT_TRUE(tag.found) << tag.error;
    EXPECT_EQ(tag.major_version, 3);
    EXPECT_EQ(tag.size, id3v2_length(piece));
    std::map<std::string, std::string> wanted = {
        {"TIT2", expected.title}, {"TPE1", expected.artist}, {"TRCK", expected.track}};
    if (input_tagged) {
        wanted.merge(album_frames());
        EXPECT_EQ(tag.pictures.size(), 1u);
        if (!tag.pictures.empty()) {
            EXPECT_EQ(tag.pictures[0].data, as_text(album_picture()));
            EXPECT_EQ(tag.pictures[0].mime, "image/png");
            EXPECT_EQ(tag.pictures[0].type, 3);
        }
    } else {
        wanted["TALB"] = filler_album;
        wanted["COMM::eng"] = "segmora.example.org";
        EXPECT_TRUE(tag.pictures.empty());
    }
    // Exactly these frames: nothing of the whole input's length, lyrics, ISRC, gain or private data.
    EXPECT_EQ(tag.texts, wanted);

    // ffprobe reads the ID3v2 tag before the ID3v1 one.
    if (judge_available("ffprobe")) {
        EXPECT_EQ(ffprobe_tag(path, "title"), expected.title);
        EXPECT_EQ(ffprobe_tag(path, "artist"), expected.artist);
        EXPECT_EQ(ffprobe_tag(path, "album"), wanted["TALB"]);
        EXPECT_EQ(ffprobe_complaints(path), "");
    }

    // The ID3v1 tag is the one the program writes without -2: the texts cut at 30 bytes, never
    // inside a character.
    const std::size_t audio_begin = id3v2_length(piece);
    EXPECT_GE(piece.size(), audio_begin + id3v1_size);
    if (piece.size() < audio_begin + id3v1_size)
        return {};
    const std::string v1 = piece.substr(piece.size() - id3v1_size);
    EXPECT_EQ(v1.substr(0, 3), "TAG");
    const std::string v1_title = v1.substr(3, 30);
    EXPECT_EQ(v1_title.substr(0, v1_title.find('\0')), utf8_prefix(expected.title, 30));
    EXPECT_EQ(v1.substr(63, filler_album.size()), filler_album);

    std::string audio = piece.substr(audio_begin, piece.size() - audio_begin - id3v1_size);
    if (const std::size_t xing = leading_xing_length(audio); xing > 0) {
        // The byte count describes the piece's frames alone: the tags are left out of it.
        std::size_t tag_at = audio.find("Xing");
        if (tag_at >= xing)
            tag_at = audio.find("Info");
        if ((big_endian(audio, tag_at + 4) & 2) != 0) {
            EXPECT_EQ(big_endian(audio, tag_at + 12), audio.size());
        }
    }
    if (judge_available("mp3val")) {
        EXPECT_EQ(mp3val_complaints(path), "");
    }
    return audio;
}

struct ModeCase {
    const char* name;
    std::vector<std::string> options;  // before the input word
    bool from_pipe;
    const char* audio_fixture;
    std::vector<std::string> times;    // after the input word
    std::vector<ExpectedPiece> pieces;
};

std::vector<ModeCase> mode_cases()
{
    const std::string stem = long_name.substr(0, long_name.size() - 4);
    auto standard = [&stem](bool pipe) {
        const std::string prefix = pipe ? "" : stem + "_";
        const std::string title = pipe ? "-" : long_name;
        return std::vector<ExpectedPiece>{
            {prefix + "0.00_0.02.mp3", title, "From 0.00 To 0.02", "1/3"},
            {prefix + "0.02_0.04.mp3", title, "From 0.02 To 0.04", "2/3"},
            {prefix + "0.04_EOF.mp3", title, "From 0.04 To EOF", "3/3"},
        };
    };
    const std::vector<std::string> times = {"0.00", "0.02", "0.04", "EOF"};
    const std::vector<ExpectedPiece> fixed = {
        {stem + "_000.02_000.04.mp3", long_name, "From 000.02 To 000.04", "2"},
        {stem + "_000.00_000.02.mp3", long_name, "From 000.00 To 000.02", "1"},
        {stem + "_000.04_000.06.mp3", long_name, "From 000.04 To 000.06", "3"},
    };
    return {
        {"Standard", {"-2"}, false, "cbr128_plain.mp3", times, standard(false)},
        {"StandardReadForward", {"-2", "-k"}, false, "cbr128_plain.mp3", times, standard(false)},
        {"StandardFromPipe", {"-2"}, true, "cbr128_plain.mp3", times, standard(true)},
        {"FrameMode", {"-f", "-2"}, false, "cbr128_plain.mp3", times, standard(false)},
        {"FrameModeFromPipe", {"-f", "-2"}, true, "cbr128_plain.mp3", times, standard(true)},
        {"XingInput", {"-2"}, false, "vbr_xing.mp3", times, standard(false)},
        {"XingInputReadForward", {"-2", "-k"}, false, "vbr_xing.mp3", times, standard(false)},
        {"XingInputFromPipe", {"-2"}, true, "vbr_xing.mp3", times, standard(true)},
        {"FixedTime", {"-2", "-t", "0.02"}, false, "cbr128_plain.mp3", {}, fixed},
    };
}

class Id3v2Pieces : public testing::TestWithParam<ModeCase> {};

TEST_P(Id3v2Pieces, EveryPieceCarriesItsTextsAndTheAlbumAndTheAudioJoinsBack)
{
    if (!mutagen_available())
        return;
    const ModeCase& c = GetParam();
    const Bytes tag = album_tag(3);
    const std::string input = tagged(c.audio_fixture, tag);

    std::vector<std::string> args = c.options;
    args.push_back(c.from_pipe ? "-" : long_name);
    args.insert(args.end(), c.times.begin(), c.times.end());
    const RunSetup setup = c.from_pipe ? RunSetup{} : RunSetup{.files = {{long_name, input}}};
    const ProgramRun run = run_program(args, c.from_pipe ? input : "", setup);
    ASSERT_EQ(run.status, 0) << run.err;

    TempDir scratch;
    std::vector<ExpectedPiece> pieces = c.pieces;
    std::sort(pieces.begin(), pieces.end(),
              [](const ExpectedPiece& a, const ExpectedPiece& b) { return a.track < b.track; });
    std::string joined;
    std::size_t xing_length = 0;
    for (const ExpectedPiece& piece : pieces) {
        std::string audio = check_piece(run, piece, scratch.path().string(), true);
        xing_length = leading_xing_length(audio);
        joined += audio.substr(xing_length);
    }
    // Every frame of the input, once and in order, and nothing else.
    std::string input_audio = input.substr(tag.size());
    if (xing_length > 0)
        input_audio = input_audio.substr(leading_xing_length(input_audio));
    EXPECT_TRUE(joined == input_audio) << "the pieces' audio does not join back to the input's";
    EXPECT_EQ(run.files.size(), pieces.size() + (c.from_pipe ? 0 : 1));
}

INSTANTIATE_TEST_SUITE_P(Modes, Id3v2Pieces, testing::ValuesIn(mode_cases()),
                         [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST(Id3v2PiecesCd, TrackTitlesAndPerformersAsTheCueSheetKeepsThem)
{
    if (!mutagen_available())
        return;
    const std::string first_title = "Первая песня о долгой дороге домой через поля и реки (версия 2)";
    const std::string second_title = "二番目の歌 — とても長いタイトルがここに続きます、最後まで";
    const std::string performer = "Исполнитель с очень длинным именем";
    const std::string cue = "PERFORMER \"Album Artist\"\nTITLE \"Cue Album\"\nFILE \"album.mp3\" MP3\n"
                            "  TRACK 01 AUDIO\n    TITLE \"" + first_title + "\"\n    PERFORMER \"" + performer +
                            "\"\n    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n    TITLE \"" + second_title + "\"\n    INDEX 01 00:03:00\n";
    const std::string input = tagged("cbr128_plain.mp3", album_tag(4));
    const ProgramRun run =
        run_program({"-q", "-2", "-c", "album.cue", "-o", "@n", "album.mp3"}, "",
                    RunSetup{.files = {{"album.mp3", input}, {"album.cue", cue}}});
    ASSERT_EQ(run.status, 0) << run.err;

    TempDir scratch;
    const struct {
        const char* name;
        std::string title;
        std::string artist;
        const char* track;
    } pieces[] = {{"1.mp3", first_title, performer, "1/2"}, {"2.mp3", second_title, "Album Artist", "2/2"}};
    for (const auto& expected : pieces) {
        SCOPED_TRACE(expected.name);
        const auto found = run.files.find(expected.name);
        ASSERT_NE(found, run.files.end());
        const std::string path = scratch / "piece.mp3";
        write_file(path, found->second);
        const Id3v2Reading tag = mutagen_id3v2(path);
        ASSERT_TRUE(tag.found) << tag.error;
        EXPECT_EQ(tag.texts.at("TIT2"), expected.title);
        EXPECT_EQ(tag.texts.at("TPE1"), expected.artist);
        EXPECT_EQ(tag.texts.at("TRCK"), expected.track);
        // The sheet's album is the user's choice; the input fills what the sheet does not say.
        EXPECT_EQ(tag.texts.at("TALB"), "Cue Album");
        EXPECT_EQ(tag.texts.at("TPE2"), AlbumTexts{}.album_artist);
        EXPECT_EQ(tag.texts.at("TYER"), AlbumTexts{}.year);
        ASSERT_EQ(tag.pictures.size(), 1u);
        EXPECT_EQ(tag.pictures[0].data, as_text(album_picture()));
    }
}

TEST(Id3v2PiecesOutput, StandardOutputCarriesEachPieceWithItsTagsInOrder)
{
    const std::string input = tagged("cbr128_plain.mp3", album_tag(3));
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "from a pipe" : "from a file");
        const std::string word = pipe ? "-" : "album.mp3";
        const RunSetup setup = pipe ? RunSetup{} : RunSetup{.files = {{"album.mp3", input}}};
        const std::string given = pipe ? input : "";
        const ProgramRun files = run_program({"-2", word, "0.00", "0.03", "EOF"}, given, setup);
        const ProgramRun output = run_program({"-2", "-o", "-", word, "0.00", "0.03", "EOF"}, given, setup);
        ASSERT_EQ(files.status, 0) << files.err;
        ASSERT_EQ(output.status, 0) << output.err;
        const std::string stem = pipe ? "" : "album_";
        const std::string first = files.files.at(stem + "0.00_0.03.mp3");
        const std::string second = files.files.at(stem + "0.03_EOF.mp3");
        EXPECT_GT(id3v2_length(output.out), 0u);
        EXPECT_TRUE(output.out == first + second) << "standard output differs from the pieces written to files";
    }
}

TEST(Id3v2PiecesNoTags, NoTagWinsOverTheId3v2Tag)
{
    const std::string input = tagged("cbr128_plain.mp3", album_tag(3));
    const ProgramRun run =
        run_program({"-n", "-2", "album.mp3", "0.00", "0.03", "EOF"}, "", RunSetup{.files = {{"album.mp3", input}}});
    ASSERT_EQ(run.status, 0) << run.err;
    // Nothing but the frames: they join back to the input's audio.
    const std::string joined = run.files.at("album_0.00_0.03.mp3") + run.files.at("album_0.03_EOF.mp3");
    EXPECT_TRUE(joined == input.substr(album_tag(3).size()));
}

TEST(Id3v2PiecesUntagged, AnInputWithoutATagStillGivesThePiecesTheirTexts)
{
    if (!mutagen_available())
        return;
    const ProgramRun run = run_program({"-2", "plain.mp3", "0.00", "0.03", "EOF"}, "",
                                       RunSetup{.files = {{"plain.mp3", read_file(fixture("cbr128_plain.mp3"))}}});
    ASSERT_EQ(run.status, 0) << run.err;
    TempDir scratch;
    check_piece(run, {"plain_0.00_0.03.mp3", "plain.mp3", "From 0.00 To 0.03", "1/2"}, scratch.path().string(),
                false);
    check_piece(run, {"plain_0.03_EOF.mp3", "plain.mp3", "From 0.03 To EOF", "2/2"}, scratch.path().string(), false);
}

}  // namespace
