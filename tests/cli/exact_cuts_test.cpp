// Exact cuts (-x): each piece decodes to the very samples asked. Judged by two decoders over
// random cut lists of real files: ffmpeg bit for bit where it honours the pieces' LAME extension,
// mpg123 on sample counts exactly and samples within 1 LSB (its synthesis depends on a frame's
// place in the file). Every frame a piece takes from the input is the input's, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "cli/run_program.h"
#include "support/files.h"
#include "support/frame_walk.h"
#include "support/judges.h"
#include "support/xing_judge.h"

namespace {

struct ExactFixture {
    const char* name;
    int rate;
    int channels;
    int samples_per_frame;
    bool ffmpeg_honours;  // the input's extension is one ffmpeg honours, and so are the pieces'
};

const ExactFixture exact_fixtures[] = {
    {"vbr_xing.mp3", 44100, 2, 1152, true},
    {"cbr_info.mp3", 44100, 2, 1152, true},
    {"cbr128_plain.mp3", 44100, 2, 1152, false},
    {"cbr128_tags.mp3", 44100, 2, 1152, false},  // ID3v2 and ID3v1 tags
    {"mpeg2_mono.mp3", 22050, 1, 576, false},
    {"mpeg25.mp3", 11025, 1, 576, false},
};

std::string typed_time(int hundredths)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d.%02d.%02d", hundredths / 6000, hundredths / 100 % 60, hundredths % 100);
    return text;
}

// Random cuts in hundredths, increasing, inside the input's length.
std::vector<int> random_cuts(std::mt19937& random, int length_hundredths)
{
    std::uniform_int_distribution<int> count(1, 6);
    std::uniform_int_distribution<int> place(1, length_hundredths - 1);
    std::vector<int> cuts(static_cast<std::size_t>(count(random)));
    for (int& cut : cuts)
        cut = place(random);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// Whether a and b agree sample by sample within `tolerance`.
bool within(const std::vector<short>& a, const std::vector<short>& b, int tolerance, std::size_t& first_difference)
{
    for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
        if (std::abs(a[k] - b[k]) > tolerance) {
            first_difference = k;
            return false;
        }
    }
    first_difference = std::min(a.size(), b.size());
    return a.size() == b.size();
}

std::vector<short> slice(const std::vector<short>& samples, std::int64_t begin, std::int64_t end, int channels)
{
    const auto from = static_cast<std::size_t>(begin * channels);
    const auto to = std::min(samples.size(), static_cast<std::size_t>(end * channels));
    if (from >= to)
        return {};
    return {samples.begin() + static_cast<std::ptrdiff_t>(from), samples.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Whether the frame from `at` to `end` holds nothing but its header: no side information, no
// main data, no audio.
bool without_audio(const std::string& bytes, std::size_t at, std::size_t end)
{
    return end > at + 4 && std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(end), [](char c) { return c == 0; });
}

// The piece's frames after its Xing frame: at most one that is not the input's (the reservoir
// frame, first), and the rest one run of the input's frames, byte for byte; a piece of one frame
// of the input has a frame without audio behind it instead.
void expect_input_frames(const std::string& piece, const std::string& input, const std::string& what)
{
    std::size_t audio_end = piece.size();
    if (piece.size() >= 128 && piece.compare(piece.size() - 128, 3, "TAG") == 0)
        audio_end -= 128;
    const FrameWalk walk = walk_frames(piece.substr(0, audio_end), 0);
    ASSERT_GE(walk.starts.size(), 2u) << what;
    EXPECT_EQ(walk.end, static_cast<std::int64_t>(audio_end)) << what << ": bytes that are no frame";
    if (walk.starts.size() == 3) {
        const auto second = static_cast<std::size_t>(walk.starts[1]);
        const auto third = static_cast<std::size_t>(walk.starts[2]);
        if (without_audio(piece, third, audio_end) && input.find(piece.substr(second, third - second)) != std::string::npos)
            audio_end = third;
    }
    const auto second = static_cast<std::size_t>(walk.starts[1]);
    std::string run = piece.substr(second, audio_end - second);
    if (input.find(run) != std::string::npos)
        return;
    ASSERT_GE(walk.starts.size(), 3u) << what;
    const auto third = static_cast<std::size_t>(walk.starts[2]);
    run = piece.substr(third, audio_end - third);
    EXPECT_NE(input.find(run), std::string::npos) << what << ": frames that are not the input's";
}

TEST(ExactCuts, EveryPieceDecodesToTheSamplesAsked)
{
    const bool have_ffmpeg = judge_available("ffmpeg");
    const bool have_mpg123 = judge_available("mpg123");
    if (!have_ffmpeg || !have_mpg123)
        return;
    std::mt19937 random(24);
    for (const ExactFixture& input_fixture : exact_fixtures) {
        const std::string input = read_file(fixture(input_fixture.name));
        const DecodedSamples whole_ffmpeg = ffmpeg_samples(fixture(input_fixture.name));
        const DecodedSamples whole_mpg123 = mpg123_samples(fixture(input_fixture.name));
        ASSERT_TRUE(whole_ffmpeg.decoded && whole_mpg123.decoded) << input_fixture.name;
        const auto whole_samples = static_cast<std::int64_t>(whole_mpg123.samples.size()) / input_fixture.channels;
        const int length = static_cast<int>(whole_samples * 100 / input_fixture.rate);

        for (int list = 0; list < 4; ++list) {
            std::vector<int> cuts = random_cuts(random, length);
            std::vector<std::string> args{"-x", "-q", "-o", "p@n", "in.mp3", "0.00"};
            for (const int cut : cuts)
                args.push_back(typed_time(cut));
            args.push_back("EOF");
            std::string what = std::string(input_fixture.name) + " cut at 0.00";
            for (std::size_t k = 6; k < args.size(); ++k)
                what += " " + args[k];
            SCOPED_TRACE(what);

            const ProgramRun run = run_program(args, "", {.files = {{"in.mp3", input}}});
            ASSERT_EQ(run.status, 0) << run.err;
            std::vector<std::int64_t> bounds{0};
            for (const int cut : cuts)
                bounds.push_back(std::int64_t{cut} * input_fixture.rate / 100);
            bounds.push_back(whole_samples);

            TempDir dir;
            std::vector<short> joined;
            for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
                const std::string name = "p" + std::to_string(k + 1) + ".mp3";
                const auto found = run.files.find(name);
                ASSERT_NE(found, run.files.end()) << name;
                const std::string piece_what = name + " " + std::to_string(bounds[k]) + ".." +
                                               std::to_string(bounds[k + 1]);
                expect_input_frames(found->second, input, piece_what);
                write_file(dir / name, found->second);

                const DecodedSamples by_mpg123 = mpg123_samples(dir / name);
                ASSERT_TRUE(by_mpg123.decoded) << piece_what;
                const std::vector<short> asked_mpg123 =
                    slice(whole_mpg123.samples, bounds[k], bounds[k + 1], input_fixture.channels);
                std::size_t at = 0;
                EXPECT_EQ(by_mpg123.samples.size(), asked_mpg123.size()) << piece_what << " by mpg123";
                EXPECT_TRUE(within(by_mpg123.samples, asked_mpg123, 1, at)) << piece_what << " by mpg123 at " << at;
                joined.insert(joined.end(), by_mpg123.samples.begin(), by_mpg123.samples.end());

                // ffmpeg mis-trims a piece that lies within one frame.
                const std::int64_t first_frame = bounds[k] / input_fixture.samples_per_frame;
                const std::int64_t last_frame = (bounds[k + 1] - 1) / input_fixture.samples_per_frame;
                if (input_fixture.ffmpeg_honours && last_frame > first_frame + 1) {
                    const DecodedSamples by_ffmpeg = ffmpeg_samples(dir / name);
                    ASSERT_TRUE(by_ffmpeg.decoded) << piece_what;
                    EXPECT_TRUE(by_ffmpeg.samples ==
                                slice(whole_ffmpeg.samples, bounds[k], bounds[k + 1], input_fixture.channels))
                        << piece_what << " by ffmpeg: " << by_ffmpeg.samples.size() << " samples";
                }
            }
            std::size_t at = 0;
            EXPECT_TRUE(within(joined, whole_mpg123.samples, 1, at)) << "the pieces joined, at " << at;
        }
    }
}

// A CUE sheet's times are CD frames of 588 samples at 44.1 kHz: the tracks decode to exactly
// the samples of the breakpoints cuebreakpoints reads in the sheet.
TEST(ExactCuts, CueTracksDecodeToTheirCdFrames)
{
    if (!judge_available("ffmpeg") || !judge_available("cuebreakpoints"))
        return;
    const std::string cue =
        "PERFORMER \"P\"\nTITLE \"A\"\nFILE \"in.mp3\" MP3\n"
        "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:01:37\n"
        "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:03:10\n";
    const ProgramRun run = run_program({"-x", "-q", "-o", "p@n", "-c", "album.cue", "in.mp3"}, "",
                                       {.files = {{"in.mp3", read_file(fixture("vbr_xing.mp3"))}, {"album.cue", cue}}});
    ASSERT_EQ(run.status, 0) << run.err;
    const DecodedSamples whole = ffmpeg_samples(fixture("vbr_xing.mp3"));
    ASSERT_TRUE(whole.decoded);
    TempDir dir;
    write_file(dir / "album.cue", cue);
    const std::vector<long long> breaks = cuebreakpoints_cd_frames(dir / "album.cue");
    ASSERT_EQ(breaks.size(), 2u);
    const std::int64_t end = static_cast<std::int64_t>(whole.samples.size()) / 2;
    const std::int64_t bounds[] = {0, breaks[0] * 588, breaks[1] * 588, end};
    for (int k = 0; k < 3; ++k) {
        const std::string name = "p" + std::to_string(k + 1) + ".mp3";
        ASSERT_EQ(run.files.count(name), 1u) << name;
        write_file(dir / name, run.files.at(name));
        const DecodedSamples piece = ffmpeg_samples(dir / name);
        EXPECT_TRUE(piece.samples == slice(whole.samples, bounds[k], bounds[k + 1], 2))
            << name << ": " << piece.samples.size() / 2 << " samples, asked " << bounds[k + 1] - bounds[k];
    }
}

// -t with -x: the windows decode one after another to the whole input.
TEST(ExactCuts, FixedTimeWindowsJoinToTheWholeDecode)
{
    if (!judge_available("ffmpeg"))
        return;
    const ProgramRun run = run_program({"-x", "-q", "-o", "p@n", "-t", "0.01.13", "in.mp3"}, "",
                                       {.files = {{"in.mp3", read_file(fixture("vbr_xing.mp3"))}}});
    ASSERT_EQ(run.status, 0) << run.err;
    const DecodedSamples whole = ffmpeg_samples(fixture("vbr_xing.mp3"));
    TempDir dir;
    std::vector<short> joined;
    int pieces = 0;
    for (const auto& [name, content] : run.files) {
        if (name == "in.mp3")
            continue;
        ++pieces;
        write_file(dir / name, content);
        const DecodedSamples piece = ffmpeg_samples(dir / name);
        joined.insert(joined.end(), piece.samples.begin(), piece.samples.end());
    }
    EXPECT_EQ(pieces, 6);
    EXPECT_TRUE(joined == whole.samples) << joined.size() << " samples joined of " << whole.samples.size();
}

// Makes dir/in.mp3 with lame -V 4 (its LAME extension included): 2 s of tone, 1.5 s of digital
// silence, tone, silence, tone. Returns false when sox or lame failed.
bool make_tones_and_silences(const std::filesystem::path& dir)
{
    const std::string at = "'" + dir.string() + "/";
    const std::string command = "sox -n -r 44100 -c 2 -b 16 " + at + "tone.wav' synth 2 sine 440 && " +
                                "sox -n -r 44100 -c 2 -b 16 " + at + "quiet.wav' trim 0 1.5 && sox " + at +
                                "tone.wav' " + at + "quiet.wav' " + at + "tone.wav' " + at + "quiet.wav' " + at +
                                "tone.wav' " + at + "in.wav' && lame --quiet -V 4 " + at + "in.wav' " + at + "in.mp3'";
    return std::system(command.c_str()) == 0;
}

// The silence scan times the raw decode, which starts G samples (the encoder delay and the
// decoder's own) before the gapless one: a cut at raw time t is gapless sample t x rate - G.
// Tones and silences of a lame file with its LAME extension; the plan's times, in hundredths,
// tell where the scan cut.
TEST(ExactCuts, SilenceCutsFallWhereTheScanFoundThem)
{
    if (!judge_available("sox") || !judge_available("lame") || !judge_available("ffmpeg"))
        return;
    TempDir dir;
    ASSERT_TRUE(make_tones_and_silences(dir.path())) << "sox or lame failed to make the input";
    const std::string input = read_file(dir / "in.mp3");
    const RunSetup setup{.files = {{"in.mp3", input}}};
    const ProgramRun plan = run_program({"-x", "-q", "-P", "-s", "-o", "p@n", "in.mp3"}, "", setup);
    const ProgramRun run = run_program({"-x", "-q", "-s", "-o", "p@n", "in.mp3"}, "", setup);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("Warning: -x"), std::string::npos) << run.err;

    // The plan's begin times, in hundredths, one line a piece.
    std::vector<std::int64_t> begins;
    for (std::size_t line = 0; line < plan.out.size();) {
        int minutes = 0;
        int seconds = 0;
        int hundredths = 0;
        if (std::sscanf(plan.out.c_str() + line, "%d.%d.%d", &minutes, &seconds, &hundredths) == 3)
            begins.push_back((std::int64_t{minutes} * 60 + seconds) * 100 + hundredths);
        const std::size_t next = plan.out.find('\n', line);
        line = next == std::string::npos ? plan.out.size() : next + 1;
    }
    ASSERT_EQ(begins.size(), 3u) << plan.out;

    const DecodedSamples whole = ffmpeg_samples(dir / "in.mp3");
    ASSERT_TRUE(whole.decoded);
    const std::int64_t lead = 576 + 529;  // lame's delay at 44.1 kHz, and the decoder's
    std::vector<short> joined;
    for (std::size_t k = 0; k < begins.size(); ++k) {
        // The silence split numbers its pieces with three digits.
        const std::string name = "p00" + std::to_string(k + 1) + ".mp3";
        ASSERT_EQ(run.files.count(name), 1u) << name;
        // Where the piece starts in the gapless decode, against the plan's time to its hundredth.
        const auto start = static_cast<std::int64_t>(joined.size() / 2);
        const std::int64_t asked = begins[k] * 44100 / 100 - (k == 0 ? 0 : lead);
        EXPECT_LE(std::abs(start - asked), 441) << name << " starts at sample " << start << ", asked " << asked;
        write_file(dir / name, run.files.at(name));
        const DecodedSamples piece = ffmpeg_samples(dir / name);
        joined.insert(joined.end(), piece.samples.begin(), piece.samples.end());
    }
    EXPECT_TRUE(joined == whole.samples) << joined.size() << " samples joined of " << whole.samples.size();
}

// -a with -x: each cut moves onto the silence near it, and the exact piece ends at the moved
// cut's sample, where the next one starts: every piece ends inside a silence and the pieces'
// decodes joined are the whole decode.
TEST(ExactCuts, AutoAdjustedCutsEndInsideTheSilenceToTheSample)
{
    if (!judge_available("sox") || !judge_available("lame") || !judge_available("ffmpeg"))
        return;
    TempDir dir;
    ASSERT_TRUE(make_tones_and_silences(dir.path())) << "sox or lame failed to make the input";
    // Cuts asked 0.7 s before the first silence and 0.5 s into the second.
    const ProgramRun run = run_program({"-x", "-q", "-a", "-p", "gap=1", "-o", "p@n", "in.mp3", "0.00", "0.01.30",
                                        "0.06.00", "EOF"},
                                       "", {.files = {{"in.mp3", read_file(dir / "in.mp3")}}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("Warning: -x"), std::string::npos) << run.err;
    const DecodedSamples whole = ffmpeg_samples(dir / "in.mp3");
    ASSERT_TRUE(whole.decoded);
    // The silences of the gapless timeline, in samples.
    const std::int64_t silences[][2] = {{88200, 154350}, {242550, 308700}};
    std::vector<short> joined;
    for (int k = 0; k < 3; ++k) {
        const std::string name = "p" + std::to_string(k + 1) + ".mp3";
        ASSERT_EQ(run.files.count(name), 1u) << name;
        write_file(dir / name, run.files.at(name));
        const DecodedSamples piece = ffmpeg_samples(dir / name);
        ASSERT_TRUE(piece.decoded) << name;
        joined.insert(joined.end(), piece.samples.begin(), piece.samples.end());
        if (k < 2) {
            const auto end = static_cast<std::int64_t>(joined.size() / 2);
            EXPECT_GT(end, silences[k][0]) << name << " ends at sample " << end;
            EXPECT_LT(end, silences[k][1]) << name << " ends at sample " << end;
        }
    }
    EXPECT_TRUE(joined == whole.samples) << joined.size() << " samples joined of " << whole.samples.size();
}

// A piece of the dry run: its first and last sample, or empty.
struct DryPiece {
    std::string name;
    bool empty = false;
    std::int64_t first = -1;
    std::int64_t last = -1;
};

std::vector<DryPiece> dry_pieces(const std::string& out)
{
    std::vector<DryPiece> pieces;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        std::vector<std::string> fields;
        for (std::size_t from = at; from <= end;) {
            std::size_t tab = out.find('\t', from);
            if (tab == std::string::npos || tab > end)
                tab = end;
            fields.push_back(out.substr(from, tab - from));
            from = tab + 1;
        }
        if (fields.size() == 6) {
            DryPiece piece{.name = fields[5], .empty = fields[2] == "EMPTY (holds no frame)"};
            if (!piece.empty) {
                piece.first = std::stoll(fields[3]);
                piece.last = std::stoll(fields[4]);
            }
            pieces.push_back(piece);
        }
        at = end + 1;
    }
    return pieces;
}

// -a with -x where a cut moves past the next cuts: the pieces wholly before the moved cut are
// empty and keep their numbers, the next piece starts at the moved cut, so that the pieces, and
// the dry run's lines, are consecutive stretches of the input, none of it in two of them.
TEST(ExactCuts, APieceAfterACutMovedPastItStartsWhereTheCutWent)
{
    if (!judge_available("mpg123"))
        return;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::size_t> empty;  // by number
    };
    const Case cases[] = {
        // The first cut moves to 0.07.96, past every later one.
        {{"0.00.38", "0.04.37", "0.04.45", "0.06.26", "0.07.72", "0.07.76"}, {2, 3, 4, 5}},
        {{"0.00.38", "0.04.37", "0.04.45", "0.06.26", "0.09.00", "EOF"}, {2, 3}},
        // The first cut moves to 0.01.21, past two short pieces.
        {{"0.00", "0.01.00", "0.01.10", "0.01.20", "EOF"}, {2, 3}},
        {{"0.00", "0.01.00", "0.01.10", "EOF"}, {2}},
    };
    TempDir dir;
    const RunSetup setup{.files = {{"in.mp3", read_file(fixture("silences.mp3"))}}};
    write_file(dir / "in.mp3", setup.files.at("in.mp3"));
    const DecodedSamples whole = mpg123_samples(dir / "in.mp3");
    ASSERT_TRUE(whole.decoded);
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-x", "-a", "-o", "p@n", "in.mp3"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string what = ::testing::PrintToString(c.args);
        const ProgramRun run = run_program(args, "", setup);
        ASSERT_EQ(run.status, 0) << what << run.err;
        args.insert(args.begin(), "-P");
        const ProgramRun dry = run_program(args, "", setup);
        ASSERT_EQ(dry.status, 0) << what << dry.err;
        const std::vector<DryPiece> planned = dry_pieces(dry.out);
        ASSERT_EQ(planned.size(), c.args.size() - 1) << what << dry.out;
        std::vector<short> joined;
        std::int64_t next = -1;
        std::int64_t first = -1;
        for (std::size_t k = 0; k < planned.size(); ++k) {
            const DryPiece& piece = planned[k];
            const std::string name = "p" + std::to_string(k + 1) + ".mp3";
            EXPECT_EQ(piece.name, name) << what;
            const bool empty = std::find(c.empty.begin(), c.empty.end(), k + 1) != c.empty.end();
            EXPECT_EQ(piece.empty, empty) << what << " " << name << "\n" << dry.out;
            EXPECT_EQ(run.files.count(name), empty ? 0u : 1u) << what << " " << name << run.err;
            if (piece.empty || run.files.count(name) == 0)
                continue;
            EXPECT_LE(piece.first, piece.last) << what << " " << name << "\n" << dry.out;
            if (next >= 0) {
                EXPECT_EQ(piece.first, next) << what << " " << name << "\n" << dry.out;
            }
            next = piece.last + 1;
            if (first < 0)
                first = piece.first;
            write_file(dir / name, run.files.at(name));
            const DecodedSamples decoded = mpg123_samples(dir / name);
            ASSERT_TRUE(decoded.decoded) << what << " " << name;
            EXPECT_EQ(std::ssize(decoded.samples), piece.last - piece.first + 1) << what << " " << name;
            joined.insert(joined.end(), decoded.samples.begin(), decoded.samples.end());
        }
        // Mono: the pieces' decodes joined are the stretch of the whole decode they span.
        std::size_t difference = 0;
        EXPECT_TRUE(within(joined, slice(whole.samples, first, next, 1), 1, difference))
            << what << ": " << joined.size() << " samples joined, differing at " << difference;
    }
}

// Into standard output the pieces are the very bytes of the files, one after another: the Xing
// frame is made before the piece is written, never put back.
TEST(ExactCuts, PiecesIntoStandardOutputAreThoseOfTheFiles)
{
    const RunSetup setup{.files = {{"in.mp3", read_file(fixture("vbr_xing.mp3"))}}};
    const ProgramRun files = run_program({"-x", "-q", "-o", "p@n", "in.mp3", "0.00", "0.01.50", "0.03.27", "EOF"}, "", setup);
    const ProgramRun piped = run_program({"-x", "-q", "-o", "-", "in.mp3", "0.00", "0.01.50", "0.03.27", "EOF"}, "", setup);
    ASSERT_EQ(files.status, 0) << files.err;
    ASSERT_EQ(piped.status, 0) << piped.err;
    ASSERT_EQ(files.files.size(), 4u);
    EXPECT_EQ(piped.out, files.files.at("p1.mp3") + files.files.at("p2.mp3") + files.files.at("p3.mp3"));
}

// Read forward (standard input, -k) the pieces are the very files the seekable input gives:
// the frames a piece primes with are kept as the walk passes them. -n leaves out the ID3v1 tag,
// which a pipe fills from less of the input than a file, with -x or without it.
struct ForwardShape {
    const char* what;
    std::vector<std::string> before_input;
    std::vector<std::string> after_input;
};

TEST(ExactCuts, PiecesReadForwardAreThoseOfTheFile)
{
    const std::string cue = "FILE \"in.mp3\" MP3\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n    INDEX 01 00:01:37\n  TRACK 03 AUDIO\n    INDEX 01 00:02:10\n";
    std::mt19937 random(2424);
    for (const ExactFixture& input_fixture : exact_fixtures) {
        const std::string input = read_file(fixture(input_fixture.name));
        std::vector<ForwardShape> shapes{{"fixed time", {"-t", "0.00.73"}, {}}, {"CUE", {"-c", "album.cue"}, {}}};
        for (int list = 0; list < 2; ++list) {
            ForwardShape typed{"typed times", {}, {"0.00"}};
            for (const int cut : random_cuts(random, 200))
                typed.after_input.push_back(typed_time(cut));
            typed.after_input.emplace_back("EOF");
            shapes.push_back(typed);
        }
        for (const ForwardShape& shape : shapes) {
            std::string what = std::string(input_fixture.name) + " " + shape.what;
            for (const std::string& arg : shape.after_input)
                what += " " + arg;
            SCOPED_TRACE(what);
            const auto run_with = [&](const std::vector<std::string>& how, const std::string& name,
                                      const std::string& stdin_data) {
                std::vector<std::string> args{"-x", "-q", "-n", "-o", "p@n"};
                args.insert(args.end(), how.begin(), how.end());
                args.insert(args.end(), shape.before_input.begin(), shape.before_input.end());
                args.push_back(name);
                args.insert(args.end(), shape.after_input.begin(), shape.after_input.end());
                return run_program(args, stdin_data, {.files = {{"in.mp3", input}, {"album.cue", cue}}});
            };
            const ProgramRun file = run_with({}, "in.mp3", "");
            const ProgramRun piped = run_with({}, "-", input);
            const ProgramRun kept = run_with({"-k"}, "in.mp3", "");
            ASSERT_EQ(file.status, 0) << file.err;
            EXPECT_EQ(piped.status, 0) << piped.err;
            EXPECT_EQ(kept.status, 0) << kept.err;
            EXPECT_EQ(piped.err.find("Warning: -x"), std::string::npos) << piped.err;
            EXPECT_GT(file.files.size(), 3u);
            EXPECT_TRUE(piped.files == file.files) << "from a pipe";
            EXPECT_TRUE(kept.files == file.files) << "with -k";
        }
    }
}

// Each piece's LAME extension carries the length and the CRC of its music (every byte behind its
// Xing frame) and its own CRC. A piece of a minute from a file has its music summed beside the
// walk, by a thread that reads the file again; the short ones, and every piece from a pipe, are
// summed as they are written: the pieces are the same either way.
TEST(ExactCuts, EveryPieceCarriesTheCrcOfItsMusic)
{
    if (!judge_available("sox") || !judge_available("lame"))
        return;
    TempDir dir;
    const std::string at = "'" + dir.path().string() + "/";
    const std::string make = "sox -n -r 44100 -c 1 -b 16 " + at + "in.wav' synth 75 sine 300-900 && lame --quiet -V 6 " +
                             at + "in.wav' " + at + "in.mp3'";
    ASSERT_EQ(std::system(make.c_str()), 0) << "sox or lame failed to make the input";
    const std::string input = read_file(dir / "in.mp3");
    const RunSetup setup{.files = {{"in.mp3", input}}};
    const std::vector<std::string> cuts{"0.00", "0.04.37", "1.09.50", "EOF"};
    const auto run_with = [&](std::vector<std::string> args, const std::string& stdin_data) {
        args.insert(args.end(), cuts.begin(), cuts.end());
        return run_program(args, stdin_data, setup);
    };
    const ProgramRun file = run_with({"-x", "-q", "-n", "-o", "p@n", "in.mp3"}, "");
    ASSERT_EQ(file.status, 0) << file.err;
    ASSERT_EQ(file.files.count("p3.mp3"), 1u);
    for (const char* name : {"p1.mp3", "p2.mp3", "p3.mp3"}) {
        SCOPED_TRACE(name);
        const std::string& piece = file.files.at(name);
        const FrameWalk walk = walk_frames(piece, 0);
        ASSERT_GE(walk.starts.size(), 2u);
        const auto xing_size = static_cast<std::size_t>(walk.starts[1]);
        const std::vector<unsigned char> xing(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(xing_size));
        const XingPlaces places = xing_places(xing);
        ASSERT_GE(places.lame_at, 0);
        const auto lame_at = static_cast<std::size_t>(places.lame_at);
        const auto field = [&](std::size_t offset, int width) {
            std::uint32_t value = 0;
            for (int k = 0; k < width; ++k)
                value = value << 8 | static_cast<unsigned char>(piece[lame_at + offset + static_cast<std::size_t>(k)]);
            return value;
        };
        EXPECT_EQ(field(28, 4), piece.size()) << "music length";
        const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
        EXPECT_EQ(field(32, 2), reference_crc16(bytes + xing_size, piece.size() - xing_size)) << "music CRC";
        EXPECT_EQ(field(34, 2), reference_crc16(bytes, lame_at + 34)) << "the extension's own CRC";
    }
    for (const auto& [what, args, stdin_data] :
         {std::tuple{"pipe", std::vector<std::string>{"-x", "-q", "-n", "-o", "p@n", "-"}, input},
          std::tuple{"-k", std::vector<std::string>{"-x", "-q", "-n", "-k", "-o", "p@n", "in.mp3"}, std::string()}}) {
        const ProgramRun run = run_with(args, stdin_data);
        EXPECT_EQ(run.status, 0) << what << ": " << run.err;
        EXPECT_TRUE(run.files == file.files) << what;
    }
}

// Bytes that are no frame, more than the walk keeps buffered, in the middle of the input: the
// frames held behind the walk are let go of before the search crosses them. Read forward from
// a file, a pipe and with -k, the pieces are the ones read apart into standard output (which
// finds each piece's frames in an index of the file).
TEST(ExactCuts, AStretchOfNoFramesLongerThanTheBufferIsCrossed)
{
    const std::string whole = read_file(fixture("vbr_xing.mp3"));
    const FrameWalk walk = walk_frames(whole, 0);
    ASSERT_GT(walk.starts.size(), 40u);
    const auto middle = static_cast<std::size_t>(walk.starts[walk.starts.size() / 2]);
    const std::string input = whole.substr(0, middle) + std::string(300000, '\0') + whole.substr(middle);
    const RunSetup setup{.files = {{"in.mp3", input}}};
    const std::vector<std::string> cuts{"0.00", "0.01.50", "0.03.27", "EOF"};
    const auto run_with = [&](std::vector<std::string> args, const std::string& stdin_data) {
        args.insert(args.end(), cuts.begin(), cuts.end());
        return run_program(args, stdin_data, setup);
    };
    const ProgramRun apart = run_with({"-x", "-q", "-n", "-o", "-", "in.mp3"}, "");
    ASSERT_EQ(apart.status, 0) << apart.err;
    for (const auto& [what, args, stdin_data] :
         {std::tuple{"file", std::vector<std::string>{"-x", "-q", "-n", "-o", "p@n", "in.mp3"}, std::string()},
          std::tuple{"pipe", std::vector<std::string>{"-x", "-q", "-n", "-o", "p@n", "-"}, input},
          std::tuple{"-k", std::vector<std::string>{"-x", "-q", "-n", "-k", "-o", "p@n", "in.mp3"}, std::string()}}) {
        SCOPED_TRACE(what);
        const ProgramRun run = run_with(args, stdin_data);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(run.files.count("p3.mp3"), 1u);
        EXPECT_TRUE(run.files.at("p1.mp3") + run.files.at("p2.mp3") + run.files.at("p3.mp3") == apart.out);
        // The piece across the stretch leaves it out: its frames are a run of the input without it.
        for (const char* name : {"p1.mp3", "p2.mp3", "p3.mp3"})
            expect_input_frames(run.files.at(name), whole, name);
    }
}

// From a pipe into a pipe the Xing frame goes out before the piece's bytes are read: its frame
// count, delay and padding follow from the cut samples, and the piece decodes to the samples of
// the file's piece. Of an input without a frame count the last piece is held until the input
// ends: it is the file's piece.
TEST(ExactCuts, PiecesFromAPipeIntoAPipeDecodeToTheSamplesOfTheFile)
{
    if (!judge_available("ffmpeg") || !judge_available("mpg123"))
        return;
    struct PipeCase {
        const char* fixture;
        const char* begin;
        const char* end;
        bool counted;  // the piece's frames are counted ahead
    };
    const PipeCase cases[] = {
        {"vbr_xing.mp3", "0.01.30", "0.03.41", true},  {"vbr_xing.mp3", "0.02.07", "EOF", true},
        {"cbr_info.mp3", "0.00.90", "0.03.41", true},  // ends at the input's end, as its Info frame tells
        {"cbr_info.mp3", "0.01.41", "EOF", true},      {"cbr128_plain.mp3", "0.01.30", "0.03.41", true},
        {"mpeg2_mono.mp3", "0.00.20", "0.01.77", true}, {"mpeg25.mp3", "0.00.61", "0.02.10", true},
        {"cbr128_plain.mp3", "0.01.41", "EOF", true},
    };
    TempDir dir;
    for (const PipeCase& pipe_case : cases) {
        SCOPED_TRACE(std::string(pipe_case.fixture) + " " + pipe_case.begin + " " + pipe_case.end);
        const std::string input = read_file(fixture(pipe_case.fixture));
        const ProgramRun file = run_program({"-x", "-q", "-n", "-o", "p", "in.mp3", pipe_case.begin, pipe_case.end}, "",
                                            {.files = {{"in.mp3", input}}});
        const ProgramRun piped = run_program({"-x", "-q", "-n", "-o", "-", "-", pipe_case.begin, pipe_case.end}, input);
        ASSERT_EQ(file.status, 0) << file.err;
        ASSERT_EQ(piped.status, 0) << piped.err;
        ASSERT_EQ(file.files.count("p.mp3"), 1u);
        const bool warned = piped.err.find("Warning: -x: the input has no frame count") != std::string::npos;
        EXPECT_EQ(warned, !pipe_case.counted) << piped.err;
        if (!pipe_case.counted)
            continue;
        write_file(dir / "file.mp3", file.files.at("p.mp3"));
        write_file(dir / "piped.mp3", piped.out);
        EXPECT_EQ(piped.out.size(), file.files.at("p.mp3").size());
        const DecodedSamples file_mpg123 = mpg123_samples(dir / "file.mp3");
        const DecodedSamples piped_mpg123 = mpg123_samples(dir / "piped.mp3");
        const DecodedSamples file_ffmpeg = ffmpeg_samples(dir / "file.mp3");
        const DecodedSamples piped_ffmpeg = ffmpeg_samples(dir / "piped.mp3");
        ASSERT_TRUE(file_mpg123.decoded && piped_mpg123.decoded && file_ffmpeg.decoded && piped_ffmpeg.decoded);
        EXPECT_TRUE(piped_mpg123.samples == file_mpg123.samples) << "by mpg123";
        EXPECT_TRUE(piped_ffmpeg.samples == file_ffmpeg.samples) << "by ffmpeg";
    }
}

// The last piece into a pipe of an input without a frame count is held from its first byte until
// the input ends, and is then the file's piece; past 64 MiB what is held goes out behind a Xing
// frame that counts no frames, the rest follows, and a warning says so. So is a last piece whose
// end lies past the input's, whose Xing frame past the bound counts the frames up to that end.
TEST(ExactCuts, TheLastPieceIntoAPipeIsHeldUpToItsBound)
{
    const std::string plain = read_file(fixture("cbr128_plain.mp3"));
    std::string large;
    while (large.size() <= (std::size_t{65} << 20))
        large += plain;
    const std::string uncounted = "Warning: -x: the input has no frame count";
    const std::string miscounted = "Warning: the input ended before the piece's end time";
    for (const auto& [what, input, held] : {std::tuple{"a short input", plain, true}, std::tuple{"65 MiB", large, false}}) {
        for (const char* end : {"EOF", "999:00.000"}) {
            SCOPED_TRACE(std::string(what) + " to " + end);
            const bool to_eof = std::string(end) == "EOF";
            std::vector<std::string> args{"-x", "-q", "-n", "-o", "p", "in.mp3", "0:01.410", end};
            const ProgramRun file = run_program(args, "", {.files = {{"in.mp3", input}}});
            args[4] = "-";
            args[5] = "-";
            const ProgramRun piped = run_program(args, input);
            ASSERT_EQ(file.status, 0) << file.err;
            ASSERT_EQ(piped.status, 0) << piped.err;
            ASSERT_EQ(file.files.count("p.mp3"), 1u);
            const std::string& piece = file.files.at("p.mp3");
            EXPECT_EQ(piped.err.find(uncounted) != std::string::npos, !held && to_eof) << piped.err;
            EXPECT_EQ(piped.err.find(miscounted) != std::string::npos, !held && !to_eof) << piped.err;
            if (held) {
                EXPECT_TRUE(piped.out == piece) << "the file's piece";
                continue;
            }
            // Behind their Xing frames the two are the same frames.
            const FrameWalk file_walk = walk_frames(piece, 0);
            const FrameWalk piped_walk = walk_frames(piped.out, 0);
            ASSERT_GE(file_walk.starts.size(), 2u);
            ASSERT_GE(piped_walk.starts.size(), 2u);
            EXPECT_TRUE(piped.out.substr(static_cast<std::size_t>(piped_walk.starts[1])) ==
                        piece.substr(static_cast<std::size_t>(file_walk.starts[1])));
            const std::vector<unsigned char> xing(piped.out.begin(), piped.out.begin() + piped_walk.starts[1]);
            EXPECT_EQ(xing_places(xing).frames_at == -1, to_eof) << "a frame count";
        }
    }
}

// Where -x does not apply, the input is cut as without it, with one warning that says so.
struct FallbackCase {
    const char* what;
    const char* fixture;
    bool from_pipe;
    const char* reason;
};

const FallbackCase fallback_cases[] = {
    {"Layer II", "layer2.mp2", false, "it is not Layer III"},
    {"Layer II from a pipe", "layer2.mp2", true, "it is not Layer III"},
};

TEST(ExactCuts, InputsItDoesNotCoverAreCutAtFramesWithOneWarning)
{
    for (const FallbackCase& fallback : fallback_cases) {
        SCOPED_TRACE(fallback.what);
        const std::string input = read_file(fixture(fallback.fixture));
        const std::string name = fallback.from_pipe ? "-" : "in.mp3";
        const RunSetup setup{.files = {{"in.mp3", input}}};
        const std::string stdin_data = fallback.from_pipe ? input : "";
        const ProgramRun exact = run_program({"-x", "-o", "p@n", name, "0.00", "0.01.50", "EOF"}, stdin_data, setup);
        const ProgramRun frames = run_program({"-f", "-o", "p@n", name, "0.00", "0.01.50", "EOF"}, stdin_data, setup);
        EXPECT_EQ(exact.status, frames.status);
        EXPECT_EQ(exact.files, frames.files);
        const std::string warning = "Warning: -x did not apply to " + name + " (" + fallback.reason +
                                    "): it is cut at frames, nothing lost.\n";
        const std::size_t at = exact.err.find(warning);
        ASSERT_NE(at, std::string::npos) << exact.err;
        EXPECT_EQ(exact.err.find("Warning: -x", at + 1), std::string::npos) << exact.err;
        std::string without_warning = exact.err;
        without_warning.erase(at, warning.size());
        EXPECT_EQ(without_warning, frames.err);
    }
}

// Inputs at the edges of what exact cuts meet, made here with sox and lame (or by a small edit of
// a lame file), each with what the judges need to know of it.
struct EdgeInput {
    std::string bytes;
    int rate = 0;
    int channels = 0;
    int samples_per_frame = 0;
    bool ffmpeg_honours = false;  // its extension is one ffmpeg honours, and so are the pieces'
    // Its extension is one ffmpeg does not honour (this program's own): ffmpeg's decodes, of the
    // input and of the pieces, are trimmed here as the extension says.
    bool trimmed_by_hand = false;
};

// Runs the shell command in a fresh folder; what it left in out.mp3, empty when it failed.
std::string made_by(const std::string& command)
{
    TempDir dir;
    const std::string line = "cd '" + dir.path().string() + "' && " + command + " >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0)
        return {};
    return read_file(dir / "out.mp3");
}

void put_big_endian(std::string& bytes, std::size_t at, std::uint32_t value, int width)
{
    for (int k = 0; k < width; ++k)
        bytes[at + static_cast<std::size_t>(k)] = static_cast<char>((value >> (8 * (width - 1 - k))) & 0xFFu);
}

std::uint32_t big_endian_at(const std::string& bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int k = 0; k < width; ++k)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    return value;
}

// The lame file with one frame more at its end that holds only padding, as an encoder may leave
// it: a copy of the last frame, the padding 1152 samples longer, the frame and byte counts, the
// music length and CRC and the extension's own CRC rewritten. Empty when it has no extension.
std::string with_one_more_padding_frame(const std::string& lame_file)
{
    const FrameWalk walk = walk_frames(lame_file, 0);
    if (walk.starts.size() < 3)
        return {};
    const auto xing_size = static_cast<std::size_t>(walk.starts[1]);
    const XingPlaces places = xing_places(std::vector<unsigned char>(lame_file.begin(), lame_file.begin() +
                                                                     static_cast<std::ptrdiff_t>(xing_size)));
    if (places.lame_at < 0 || places.frames_at < 0 || places.bytes_at < 0)
        return {};
    const auto last = static_cast<std::size_t>(walk.starts.back());
    const std::string added = lame_file.substr(last, static_cast<std::size_t>(walk.end) - last);
    std::string file = lame_file.substr(0, static_cast<std::size_t>(walk.end)) + added;
    const auto lame_at = static_cast<std::size_t>(places.lame_at);
    const auto frames_at = static_cast<std::size_t>(places.frames_at);
    const auto bytes_at = static_cast<std::size_t>(places.bytes_at);
    const std::uint32_t gap = big_endian_at(file, lame_at + 21, 3);
    put_big_endian(file, lame_at + 21, (gap & 0xFFF000u) | ((gap & 0xFFFu) + 1152), 3);
    put_big_endian(file, frames_at, big_endian_at(file, frames_at, 4) + 1, 4);
    const auto length = static_cast<std::uint32_t>(added.size());
    put_big_endian(file, bytes_at, big_endian_at(file, bytes_at, 4) + length, 4);
    put_big_endian(file, lame_at + 28, big_endian_at(file, lame_at + 28, 4) + length, 4);
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    put_big_endian(file, lame_at + 32, reference_crc16(bytes + xing_size, file.size() - xing_size), 2);
    put_big_endian(file, lame_at + 34, reference_crc16(bytes, lame_at + 34), 2);
    return file;
}

// What ffmpeg decodes of the file, trimmed as the extension behind its Xing frame's fields says
// (whatever its encoder string): the encoder delay and the decoder's 529 samples at the start,
// the padding less 529 at the end.
DecodedSamples ffmpeg_trimmed_by_hand(const std::string& path, int channels)
{
    DecodedSamples decoded = ffmpeg_samples(path);
    const std::string file = read_file(path);
    const FrameWalk walk = walk_frames(file, 0);
    if (!decoded.decoded || walk.starts.size() < 2)
        return {};
    const XingPlaces places = xing_places(std::vector<unsigned char>(file.begin(), file.begin() + walk.starts[1]));
    if (places.tag_end == 0)
        return {};
    const std::size_t lame_at = places.tag_end + 4 + ((places.flags & 1u) != 0 ? 4 : 0) +
                                ((places.flags & 2u) != 0 ? 4 : 0) + ((places.flags & 4u) != 0 ? 100 : 0) +
                                ((places.flags & 8u) != 0 ? 4 : 0);
    const std::uint32_t gap = big_endian_at(file, lame_at + 21, 3);
    const auto front = static_cast<std::size_t>((gap >> 12) + 529) * static_cast<std::size_t>(channels);
    const auto back = static_cast<std::size_t>(std::max<int>(static_cast<int>(gap & 0xFFFu) - 529, 0)) *
                      static_cast<std::size_t>(channels);
    if (front + back > decoded.samples.size())
        return {};
    decoded.samples.erase(decoded.samples.end() - static_cast<std::ptrdiff_t>(back), decoded.samples.end());
    decoded.samples.erase(decoded.samples.begin(), decoded.samples.begin() + static_cast<std::ptrdiff_t>(front));
    return decoded;
}

const std::map<std::string, EdgeInput>& edge_inputs()
{
    static const std::map<std::string, EdgeInput> inputs = [] {
        const std::string sound = "sox -n -r 44100 -c 2 -b 16 sound.wav synth 2 whitenoise vol 0.3 synth 2 sine mix 440";
        std::map<std::string, EdgeInput> made;
        // Digital silence between two stretches of sound: a run of 8 kbit/s frames, 5 bytes of
        // main data each.
        made["mpeg2_silence"] = {made_by(sound + " && sox -n -r 44100 -c 2 -b 16 quiet.wav trim 0 3 && "
                                                 "sox sound.wav quiet.wav sound.wav in.wav && "
                                                 "lame --quiet --resample 22.05 -V 5 in.wav out.mp3"),
                                 22050, 2, 576, true};
        // 8 kbit/s stereo at 24 kHz, constant: 3 bytes of main data a frame, no Info frame.
        made["cbr8_stereo"] = {made_by(sound + " && lame --quiet -b 8 -m s --resample 24 sound.wav out.mp3"), 24000, 2,
                               576, false};
        // 44 samples: lame's padding holds a whole frame more than the decoder's delay.
        made["few_samples"] = {made_by("sox -n -r 44100 -c 2 -b 16 in.wav synth 44s sine 440 && "
                                       "lame --quiet in.wav out.mp3"),
                               44100, 2, 1152, true};
        made["padding_frame"] = {with_one_more_padding_frame(made_by(sound + " && lame --quiet -V 2 sound.wav out.mp3")),
                                 44100, 2, 1152, true};
        // 5.000 s: its padding of 1260 samples reaches 731 past the gapless end.
        made["five_seconds"] = {made_by("sox -n -r 44100 -c 2 -b 16 in.wav synth 5 sine 440 vol 0.5 && "
                                        "lame --quiet -V 2 in.wav out.mp3"),
                                44100, 2, 1152, true};
        // No Xing frame, so no frame count: read forward into a pipe, the list's last piece
        // cannot tell ahead whether the input ends inside it.
        made["no_count"] = {made_by("sox -n -r 44100 -c 2 -b 16 in.wav synth 1 sine 440 vol 0.5 && "
                                    "lame --quiet -t in.wav out.mp3"),
                            44100, 2, 1152, false};
        // A piece of an input without an extension, which carries this program's own.
        const ProgramRun piece = run_program({"-x", "-q", "-n", "-o", "piece", "in.mp3", "0:00.700", "0:04.300"}, "",
                                             {.files = {{"in.mp3", read_file(fixture("cbr128_plain.mp3"))}}});
        made["piece_of_plain"] = {piece.files.count("piece.mp3") != 0 ? piece.files.at("piece.mp3") : std::string(),
                                  44100, 2, 1152, false, true};
        return made;
    }();
    return inputs;
}

// The ways of reading and writing a piece, each cutting the input its own way: read forward from
// a file into files, from a pipe, with -k; from a file into standard output, which finds the
// frames in an index of the file; from a pipe into standard output.
enum class Way { file, pipe, kept, file_to_output, pipe_to_output };

const Way every_way[] = {Way::file, Way::pipe, Way::kept, Way::file_to_output, Way::pipe_to_output};

const char* way_name(Way way)
{
    switch (way) {
    case Way::file:
        return "from a file";
    case Way::pipe:
        return "from a pipe";
    case Way::kept:
        return "with -k";
    case Way::file_to_output:
        return "from a file into standard output";
    case Way::pipe_to_output:
        return "from a pipe into standard output";
    }
    return "";
}

// The pieces one after another on standard output, parted where a frame begins that carries
// "Xing" or "Info" right after its side information (the input's frames never do).
std::vector<std::string> pieces_of_output(const std::string& out)
{
    const FrameWalk walk = walk_frames(out, 0);
    std::vector<std::string> pieces;
    for (std::size_t k = 0; k < walk.starts.size(); ++k) {
        const auto at = static_cast<std::size_t>(walk.starts[k]);
        const auto end = k + 1 < walk.starts.size() ? static_cast<std::size_t>(walk.starts[k + 1])
                                                    : static_cast<std::size_t>(walk.end);
        const auto header = static_cast<unsigned char>(out[at + 3]);
        const bool mpeg1 = (static_cast<unsigned char>(out[at + 1]) & 0x18u) == 0x18u;
        const bool mono = (header >> 6) == 3u;
        const std::size_t tag = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
        const bool xing = end - at >= tag + 4 && (out.compare(at + tag, 4, "Xing") == 0 || out.compare(at + tag, 4, "Info") == 0);
        if (xing || pieces.empty())
            pieces.emplace_back();
        pieces.back() += out.substr(at, end - at);
    }
    return pieces;
}

// The sample of a time typed as m:ss.fff.
std::int64_t sample_at(const std::string& time, int rate)
{
    int minutes = 0;
    int seconds = 0;
    int thousandths = 0;
    if (std::sscanf(time.c_str(), "%d:%d.%d", &minutes, &seconds, &thousandths) != 3)
        return -1;
    return (std::int64_t{minutes} * 60000 + std::int64_t{seconds} * 1000 + thousandths) * rate / 1000;
}

// A piece's Xing frame, where it announces a frame count, counts the frames behind it.
void expect_xing_counts_its_frames(const std::string& piece, const std::string& what)
{
    std::size_t audio_end = piece.size();
    if (piece.size() >= 128 && piece.compare(piece.size() - 128, 3, "TAG") == 0)
        audio_end -= 128;
    const FrameWalk walk = walk_frames(piece.substr(0, audio_end), 0);
    ASSERT_GE(walk.starts.size(), 2u) << what;
    const XingPlaces places = xing_places(std::vector<unsigned char>(piece.begin(), piece.begin() + walk.starts[1]));
    if (places.frames_at < 0)
        return;
    EXPECT_EQ(big_endian_at(piece, static_cast<std::size_t>(places.frames_at), 4), walk.starts.size() - 1)
        << what << ": the Xing frame's frame count";
}

// The number @n gave the piece's name, p1.mp3 or p001.mp3 (a single piece); 0 for another name.
int piece_number_of(const std::string& name)
{
    int number = 0;
    char end = 0;
    if (std::sscanf(name.c_str(), "p%d.mp%c", &number, &end) != 2 || end != '3')
        return 0;
    return number;
}

struct EdgeCase {
    const char* input;
    std::vector<std::string> times;  // m:ss.fff, or EOF
    int status = 0;
    std::vector<std::size_t> empty = {};  // the pieces reported "EMPTY (holds no frame)", by number
    int reported = -1;                    // how many pieces are reported (-1: one for each pair of times)
};

// The lines that report a piece empty.
std::size_t empty_lines(const std::string& err)
{
    std::size_t count = 0;
    for (std::size_t at = err.find("EMPTY (holds no frame)"); at != std::string::npos;
         at = err.find("EMPTY (holds no frame)", at + 1))
        ++count;
    return count;
}

// Every piece of every case, read and written every way, decodes to the samples asked of the
// whole input's decode: by mpg123 to the sample count exactly and within 1 LSB, by ffmpeg bit
// for bit where it honours the extensions.
TEST(ExactCuts, EdgeInputsDecodeToTheSamplesAskedEveryWay)
{
    if (!judge_available("sox") || !judge_available("lame") || !judge_available("ffmpeg") ||
        !judge_available("mpg123"))
        return;
    const EdgeCase cases[] = {
        // A piece that starts inside a long run of frames of a few bytes each, after a piece of
        // more frames than hold a whole reservoir at higher bitrates.
        {"mpeg2_silence", {"0:00.000", "0:04.900", "EOF"}},
        {"mpeg2_silence", {"0:00.000", "0:03.100", "0:04.400", "EOF"}},
        {"cbr8_stereo", {"0:00.000", "0:00.500", "0:01.000", "0:01.900", "EOF"}},
        // The input's last frame, or frames, hold only its padding: the last piece leaves them
        // out, to the end of the input or to an end past it.
        {"few_samples", {"0:00.000", "EOF"}},
        {"padding_frame", {"0:00.000", "0:01.000", "EOF"}},
        {"padding_frame", {"0:00.300", "0:01.950", "0:09.000"}},
        // Pieces at the very end of an input of 5.000 s whose padding reaches 16 ms past it: one
        // that begins at the gapless end or in the padding holds no sample, the list ends with
        // one that reaches the end of the last frame, and a begin past that is out of the input.
        {"five_seconds", {"0:05.000", "EOF"}, 0, {1}},
        {"five_seconds", {"0:05.010", "EOF"}, 0, {1}},
        {"five_seconds", {"0:04.000", "0:05.000", "0:05.030"}, 0, {2}},
        {"five_seconds", {"0:04.000", "0:05.010", "0:06.000", "0:07.000"}, 0, {2}, 2},
        {"five_seconds", {"0:03.000", "0:05.000"}},
        {"five_seconds", {"0:05.020", "EOF"}, 132, {}, 0},
        // The list's last end past the end of an input without a frame count: the piece keeps
        // the input's padding, and its Xing frame counts the frames it holds.
        {"no_count", {"0:00.500", "0:02.000"}},
        {"no_count", {"0:00.000", "0:00.400", "0:00.980", "0:01.500"}},
        // So does a piece past that end that is not the list's last: the next begins past the
        // end, and the list ends with the piece that meets it.
        {"no_count", {"0:00.300", "0:00.700", "0:01.500", "0:02.000"}, 0, {}, 2},
        {"no_count", {"0:00.000", "0:00.990", "0:01.200", "EOF"}, 0, {}, 2},
        // Pieces of one frame: the input's first, from its start (its extension's delay and the
        // decoder's reach into it) or from where a piece may start without a frame in front.
        {"five_seconds", {"0:00.000", "0:00.001", "0:00.500"}},
        {"no_count", {"0:00.015", "0:00.020", "EOF"}},
        {"cbr8_stereo", {"0:00.023", "0:00.024", "0:01.000"}},
        // A piece of a piece: cut on the timeline its extension gives it.
        {"piece_of_plain", {"0:00.000", "0:01.234", "0:02.500", "EOF"}},
    };
    TempDir dir;
    for (const EdgeCase& edge : cases) {
        const EdgeInput& input = edge_inputs().at(edge.input);
        std::string what = edge.input;
        for (const std::string& time : edge.times)
            what += " " + time;
        SCOPED_TRACE(what);
        ASSERT_FALSE(input.bytes.empty()) << "sox or lame failed to make the input";
        write_file(dir / "in.mp3", input.bytes);
        const DecodedSamples whole_mpg123 = mpg123_samples(dir / "in.mp3");
        const DecodedSamples whole_ffmpeg = input.trimmed_by_hand ? ffmpeg_trimmed_by_hand(dir / "in.mp3", input.channels)
                                                                  : ffmpeg_samples(dir / "in.mp3");
        ASSERT_TRUE(whole_mpg123.decoded && whole_ffmpeg.decoded);
        const auto whole = static_cast<std::int64_t>(whole_mpg123.samples.size()) / input.channels;

        for (const Way way : every_way) {
            SCOPED_TRACE(way_name(way));
            const bool piped = way == Way::pipe || way == Way::pipe_to_output;
            const bool to_output = way == Way::file_to_output || way == Way::pipe_to_output;
            std::vector<std::string> args{"-x", "-q", "-n"};
            if (way == Way::kept)
                args.emplace_back("-k");
            args.insert(args.end(), {"-o", to_output ? "-" : "p@n", piped ? "-" : "in.mp3"});
            args.insert(args.end(), edge.times.begin(), edge.times.end());
            const ProgramRun run = run_program(args, piped ? input.bytes : "", {.files = {{"in.mp3", input.bytes}}});
            ASSERT_EQ(run.status, edge.status) << run.err;
            EXPECT_EQ(run.err.find("Warning: -x"), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("Warning: the input"), std::string::npos) << run.err;
            EXPECT_EQ(empty_lines(run.err), edge.empty.size()) << run.err;
            const std::vector<std::string> output = pieces_of_output(run.out);
            const auto reported = edge.reported < 0 ? edge.times.size() - 1 : static_cast<std::size_t>(edge.reported);
            std::size_t written = 0;
            for (std::size_t k = 0; k < edge.times.size() - 1; ++k) {
                const bool empty = std::find(edge.empty.begin(), edge.empty.end(), k + 1) != edge.empty.end();
                const std::string name = "p" + std::to_string(k + 1) + ".mp3";
                const auto found = std::find_if(run.files.begin(), run.files.end(), [&](const auto& file) {
                    return piece_number_of(file.first) == static_cast<int>(k + 1);
                });
                if (k >= reported || empty) {
                    EXPECT_EQ(found, run.files.end()) << name << " holds no sample";
                    continue;
                }
                const std::int64_t s0 = sample_at(edge.times[k], input.rate);
                const std::int64_t asked_end = sample_at(edge.times[k + 1], input.rate);
                const std::int64_t s1 = asked_end < 0 ? whole : std::min(asked_end, whole);
                const std::string piece_what = name + " " + std::to_string(s0) + ".." + std::to_string(s1);
                std::string piece;
                if (to_output) {
                    ASSERT_LT(written, output.size()) << piece_what;
                    piece = output[written];
                } else {
                    ASSERT_NE(found, run.files.end()) << piece_what;
                    piece = found->second;
                }
                ++written;
                expect_input_frames(piece, input.bytes, piece_what);
                expect_xing_counts_its_frames(piece, piece_what);
                write_file(dir / "piece.mp3", piece);
                const DecodedSamples by_mpg123 = mpg123_samples(dir / "piece.mp3");
                ASSERT_TRUE(by_mpg123.decoded) << piece_what;
                const std::vector<short> asked_mpg123 = slice(whole_mpg123.samples, s0, s1, input.channels);
                std::size_t at = 0;
                EXPECT_EQ(by_mpg123.samples.size(), asked_mpg123.size()) << piece_what << " by mpg123";
                EXPECT_TRUE(within(by_mpg123.samples, asked_mpg123, 1, at)) << piece_what << " by mpg123 at " << at;
                // ffmpeg opens every piece; it mis-trims one that lies within a frame or two behind
                // the frames in front of it (its skip of the start stops at the next frame's end
                // trim), but not one that starts the input.
                ASSERT_TRUE(ffmpeg_samples(dir / "piece.mp3").decoded) << piece_what << " by ffmpeg";
                if (input.trimmed_by_hand ||
                    (input.ffmpeg_honours &&
                     (s0 == 0 || (s1 - 1) / input.samples_per_frame > s0 / input.samples_per_frame + 1))) {
                    const DecodedSamples by_ffmpeg = input.trimmed_by_hand
                                                         ? ffmpeg_trimmed_by_hand(dir / "piece.mp3", input.channels)
                                                         : ffmpeg_samples(dir / "piece.mp3");
                    ASSERT_TRUE(by_ffmpeg.decoded) << piece_what;
                    EXPECT_TRUE(by_ffmpeg.samples == slice(whole_ffmpeg.samples, s0, s1, input.channels))
                        << piece_what << " by ffmpeg: " << by_ffmpeg.samples.size() / input.channels << " samples";
                }
            }
            if (to_output) {
                EXPECT_EQ(output.size(), written) << "pieces on standard output";
            }
        }
    }
}

}  // namespace
