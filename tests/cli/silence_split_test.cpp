// End-to-end runs of the silence split (-s) and of auto-adjust (-a) on real audio:
// silences.mp3 holds digital silences at 0-1.5 s, 3.5-4.5 s, 6.5-8.5 s and 10-10.5 s between
// tones and noise (64 kbit/s mono, no Info frame, no tags).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "mp3/input/mp3_analysis.h"
#include "mp3/input/mp3_input.h"
#include "mp3/input/silence_list.h"
#include "mp3/scan/silence_scan.h"
#include "mp3/scan/silence_scanner.h"
#include "support/files.h"
#include "support/frame_walk.h"
#include "support/judges.h"
#include "support/id3v2_fixture.h"

namespace {

constexpr double frame_seconds = 1152.0 / 44100.0;

double seconds_of(const std::string& piece)
{
    return static_cast<double>(walk_frames(piece, 0).starts.size()) * frame_seconds;
}

std::string piece_name(int track)
{
    char name[32];
    std::snprintf(name, sizeof name, "Track %02d.mp3", track);
    return name;
}

// "%f\t%f\t%d" of non-negative values: digits, a point and six digits, twice, then digits.
bool is_region_line(const std::string& line)
{
    std::size_t at = 0;
    const auto digits = [&](std::size_t least, std::size_t most) {
        std::size_t count = 0;
        while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])) && count < most) {
            ++at;
            ++count;
        }
        return count >= least;
    };
    const auto expect = [&](char c) { return at < line.size() && line[at++] == c; };
    return digits(1, 20) && expect('.') && digits(6, 6) && expect('\t') && digits(1, 20) && expect('.') &&
           digits(6, 6) && expect('\t') && digits(1, 20) && at == line.size();
}

struct LoggedRegion {
    double begin;
    double end;
    int length;
};

// The region lines of a log, checked against the log's line format on the way.
std::vector<LoggedRegion> logged_regions(const std::string& log)
{
    std::istringstream lines(log);
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    std::vector<LoggedRegion> regions;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(is_region_line(line)) << line;
        LoggedRegion region{};
        EXPECT_EQ(std::sscanf(line.c_str(), "%lf\t%lf\t%d", &region.begin, &region.end, &region.length), 3);
        regions.push_back(region);
    }
    return regions;
}

std::string joined_pieces(const ProgramRun& run, int count, const std::string& prefix = "")
{
    std::string joined;
    for (int track = 1; track <= count; ++track) {
        auto piece = run.files.find(prefix + piece_name(track));
        EXPECT_NE(piece, run.files.end()) << piece_name(track);
        if (piece != run.files.end())
            joined += piece->second;
    }
    return joined;
}

RunSetup with_fixture(const std::string& name, const char* fixture_name = "silences.mp3")
{
    return RunSetup{.files = {{name, read_file(fixture(fixture_name))}}};
}

TEST(SilenceSplit, CutsInsideEachSilenceAndLogsThem)
{
    const ProgramRun run = run_program({"-s", "silences.mp3"}, "", with_fixture("silences.mp3"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Silence split type: Auto mode (Th: -48.0 dB, Off: 0.80, Min: 0.00, Remove: NO)\n"
                           "\t\t\t\tDetecting silence positions, please wait...\r[  0 %] S: 00 Level: -0.0  dB\r"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("[100 %]\nTotal silence points found: 3. Selected 4 tracks...\n"
                           "\n  25 % -> Splitting Track 01.mp3... OK"
                           "\n  50 % -> Splitting Track 02.mp3... OK"
                           "\n  75 % -> Splitting Track 03.mp3... OK"
                           "\n 100 % -> Splitting Track 04.mp3... OK (EOF)\n\n"),
              std::string::npos)
        << run.err;

    const std::string& log = run.files.at("segmora.log");
    EXPECT_EQ(log.substr(0, 25), "silences.mp3\n-48.00\t0.00\n");
    const std::vector<LoggedRegion> regions = logged_regions(log);
    ASSERT_EQ(regions.size(), 3u);
    // Longest first, and not the silence at the very start.
    EXPECT_NEAR(regions[0].begin, 6.5, 0.1);
    EXPECT_NEAR(regions[1].begin, 3.5, 0.1);
    EXPECT_NEAR(regions[2].begin, 10.0, 0.1);

    // Nothing lost, nothing doubled; each cut where the offset 0.8 puts it inside its silence.
    EXPECT_EQ(joined_pieces(run, 4), read_file(fixture("silences.mp3")));
    const LoggedRegion in_time_order[] = {regions[1], regions[0], regions[2]};
    double cut = 0.0;
    for (int track = 1; track <= 3; ++track) {
        cut += seconds_of(run.files.at(piece_name(track)));
        const LoggedRegion& region = in_time_order[track - 1];
        EXPECT_NEAR(cut, region.begin + 0.8 * (region.end - region.begin), 2 * frame_seconds) << track;
    }
}

TEST(SilenceSplit, ALeadingTagThatLooksLikeAudioChangesNoCut)
{
    // Tags whose contents look like audio: a private frame holding MPEG frames, a UTF-16 title
    // whose bytes read ff fe 00 d8. The scan starts behind the tag, on one thread or in chunks on
    // several, and finds what it finds without it; the pieces, which start at the first audio
    // frame, are the very same.
    const std::string audio = read_file(fixture("silences.mp3"));
    const ProgramRun plain = run_program({"-q", "-s", "in.mp3"}, "",
                                         RunSetup{.environment = {"SEGMORA_THREADS=1"}, .files = {{"in.mp3", audio}}});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string frames = read_file(fixture("cbr128_plain.mp3")).substr(0, 4000);
    for (const Bytes& tag : {hand_made_tag(3, {private_frame(Bytes(frames.begin(), frames.end()))}),
                             hand_made_tag(4, {header_lookalike_title()}, true)}) {
        for (const std::vector<std::string>& environment :
             {std::vector<std::string>{"SEGMORA_THREADS=1"},
              std::vector<std::string>{"SEGMORA_THREADS=4", "SEGMORA_SCAN_CHUNK_FRAMES=40"}}) {
            SCOPED_TRACE(environment.back());
            const ProgramRun run =
                run_program({"-q", "-s", "in.mp3"}, "",
                            RunSetup{.environment = environment,
                                     .files = {{"in.mp3", std::string(tag.begin(), tag.end()) + audio}}});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.files.at("segmora.log"), plain.files.at("segmora.log"));
            for (int track = 1; track <= 4; ++track)
                EXPECT_TRUE(run.files.at(piece_name(track)) == plain.files.at(piece_name(track))) << piece_name(track);
        }
    }
}

TEST(SilenceSplit, ASecondRunReadsTheLogUnlessTheThresholdChanged)
{
    RunSetup setup = with_fixture("silences.mp3");
    setup.work_dir = make_temp_dir();
    const ProgramRun first = run_program({"-q", "-s", "silences.mp3"}, "", setup);
    ASSERT_EQ(first.status, 0) << first.err;
    // The input stays as it was: placing it again would make it newer than the log.
    setup.files.clear();
    const ProgramRun second = run_program({"-q", "-s", "silences.mp3"}, "", setup);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("segmora.log file found! Reading silence points from file to save time ;)\n"
                              "Total silence points found: 3. Selected 4 tracks...\n"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.err.find("Detecting"), std::string::npos);
    EXPECT_EQ(second.files, first.files);

    // Another threshold: the log is not used, and the new scan rewrites it.
    const ProgramRun third = run_program({"-q", "-s", "-p", "th=-40", "silences.mp3"}, "", setup);
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_NE(third.err.find("Detecting"), std::string::npos);
    EXPECT_EQ(third.files.at("segmora.log").substr(0, 25), "silences.mp3\n-40.00\t0.00\n");
    std::filesystem::remove_all(setup.work_dir);
}

// A work directory holding the input and a log of silences, last written the given seconds after
// the input (before it when negative).
RunSetup with_log_after_input(const std::string& log, int seconds_later = 1, const char* fixture_name = "silences.mp3")
{
    RunSetup setup;
    setup.work_dir = make_temp_dir();
    const std::filesystem::path input = std::filesystem::path(setup.work_dir) / "silences.mp3";
    write_file(input, read_file(fixture(fixture_name)));
    const std::filesystem::path log_path = std::filesystem::path(setup.work_dir) / "segmora.log";
    write_file(log_path, log);
    std::filesystem::last_write_time(log_path, std::filesystem::last_write_time(input) + std::chrono::seconds(seconds_later));
    return setup;
}

TEST(SilenceSplit, ALogIsTrustedAsItStandsAndItsGarbagePassedOver)
{
    const std::string log = "silences.mp3\n-48.00\t0.00\nnot a region\n"
                            "5.000000\t6.000000\t10\nnan\t1\t99\n9\t2\t99\n" +
                            std::string(100000, 'x') + "\n2.0\t3.0\t10\n";
    const RunSetup setup = with_log_after_input(log);
    const ProgramRun run = run_program({"-s", "silences.mp3"}, "", setup);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Total silence points found: 2. Selected 3 tracks...\n"), std::string::npos) << run.err;
    EXPECT_NEAR(seconds_of(run.files.at(piece_name(1))), 2.8, 2 * frame_seconds);
    EXPECT_NEAR(seconds_of(run.files.at(piece_name(2))), 5.8 - 2.8, 2 * frame_seconds);
    // A log that was read is not rewritten.
    EXPECT_EQ(run.files.at("segmora.log"), log);
    std::filesystem::remove_all(setup.work_dir);
}

// A log made of another recording is not used: one older than the input (the input was replaced
// after the scan), or one whose silences lie past the input's end. The input is scanned again,
// cut as a first run cuts it, and the log written anew.
TEST(SilenceSplit, ALogOfAnotherRecordingIsScannedAgain)
{
    const ProgramRun fresh = run_program({"-q", "-s", "silences.mp3"}, "", with_fixture("silences.mp3"));
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    const std::string other_log = "silences.mp3\n-48.00\t0.00\n20.0\t21.0\t10\n1.0\t2.0\t10\n";
    const struct {
        const char* what;
        RunSetup setup;
    } cases[] = {
        {"older than the input", with_log_after_input(fresh.files.at("segmora.log"), -1)},
        {"silences past the end", with_log_after_input(other_log)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = run_program({"-q", "-s", "silences.mp3"}, "", c.setup);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("segmora.log file found!"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Detecting"), std::string::npos) << run.err;
        EXPECT_EQ(run.files, fresh.files) << "the same pieces and log as a first run";
        std::filesystem::remove_all(c.setup.work_dir);
    }
}

TEST(SilenceSplit, AskedTrackCountTakesTheLongestSilences)
{
    const ProgramRun run = run_program({"-s", "-p", "nt=2", "silences.mp3"}, "", with_fixture("silences.mp3"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Silence split type: User mode"), std::string::npos);
    EXPECT_NE(run.err.find("Total silence points found: 3. Selected 2 tracks...\n"), std::string::npos);
    EXPECT_NEAR(seconds_of(run.files.at(piece_name(1))), 8.1, 0.15);
    EXPECT_EQ(run.files.count(piece_name(3)), 0u);
}

// Makes dir/book.mp3, a small audiobook: 36 stretches of speech-like tone (2.6 s to 7.4 s, their
// level swaying three times a second) between pauses of 0.35 s after a word, 1.1 s after a
// sentence and 2.4 s after a paragraph, 206.9 s in all; mono, 64 kbit/s, no Info frame, so that
// its pieces are its own frames alone. Returns false when sox or lame failed.
bool make_audiobook(const std::filesystem::path& dir)
{
    const std::string at = "'" + dir.string() + "/";
    const std::string silence = "sox -n -r 44100 -c 1 -b 16 " + at;
    std::string command = silence + "word.wav' trim 0 0.35 && " + silence + "sentence.wav' trim 0 1.1 && " + silence +
                          "paragraph.wav' trim 0 2.4";
    const char* lengths[] = {"3.1", "4.7", "6.3", "5.2", "2.6", "7.4"};
    const char* pitches[] = {"180", "230", "205", "260", "190", "245"};
    for (int i = 0; i < 6; ++i)
        command += " && " + silence + "talk" + std::to_string(i) + ".wav' synth " + lengths[i] + " sine " +
                   pitches[i] + " tremolo 3 40 vol 0.5";
    command += " && sox";
    for (int i = 0; i < 36; ++i) {
        command += " " + at + "talk" + std::to_string(i % 6) + ".wav'";
        command += " " + at + (i % 7 == 6 ? "paragraph" : i % 3 == 2 ? "sentence" : "word") + ".wav'";
    }
    command += " " + at + "book.wav' && lame --quiet -t -b 64 -m m " + at + "book.wav' " + at + "book.mp3'";
    return std::system(command.c_str()) == 0;
}

// shortest: every piece at least that long, every cut inside a silence the log holds, and no
// silence left uncut where a cut would have kept every piece that long; with the log as with the
// scan, with nt as the most pieces, and -P planning the same pieces.
TEST(SilenceSplit, ShortestPieceOnAnAudiobook)
{
    if (!judge_available("sox") || !judge_available("lame"))
        return;
    TempDir dir;
    ASSERT_TRUE(make_audiobook(dir.path())) << "sox or lame failed to make the input";
    const std::string book = read_file(dir / "book.mp3");
    constexpr double shortest = 25.0;
    const double book_seconds = seconds_of(book);
    ASSERT_NEAR(book_seconds, 206.9, 0.1);

    RunSetup setup{.files = {{"book.mp3", book}}};
    setup.work_dir = make_temp_dir();
    const ProgramRun run = run_program({"-s", "-p", "shortest=25s", "book.mp3"}, "", setup);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Remove: NO, Shortest: 25.00)\n"), std::string::npos) << run.err;
    const std::vector<LoggedRegion> regions = logged_regions(run.files.at("segmora.log"));
    int pieces = 0;
    while (run.files.count(piece_name(pieces + 1)) != 0)
        ++pieces;
    ASSERT_GT(pieces, 2);
    EXPECT_LT(pieces, static_cast<int>(regions.size()) + 1) << "some silences must have been too close";
    EXPECT_NE(run.err.find("Total silence points found: " + std::to_string(regions.size()) + ". Selected " +
                           std::to_string(pieces) + " tracks...\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(joined_pieces(run, pieces), book);

    // The cuts where the pieces meet, each inside a silence (within the frame it falls in).
    std::vector<double> cuts;
    double at = 0.0;
    for (int track = 1; track <= pieces; ++track) {
        const double length = seconds_of(run.files.at(piece_name(track)));
        EXPECT_GE(length, shortest - frame_seconds) << piece_name(track);
        at += length;
        if (track < pieces)
            cuts.push_back(at);
    }
    std::vector<bool> cut(regions.size(), false);
    for (const double place : cuts) {
        bool inside = false;
        for (std::size_t i = 0; i < regions.size(); ++i) {
            const double point = regions[i].begin + 0.8 * (regions[i].end - regions[i].begin);
            if (std::fabs(place - point) <= frame_seconds) {
                inside = cut[i] = true;
                EXPECT_GE(place, regions[i].begin - frame_seconds);
                EXPECT_LE(place, regions[i].end + frame_seconds);
            }
        }
        EXPECT_TRUE(inside) << "the cut at " << place << " lies in no silence";
    }
    // Every silence left uncut would have left a piece before or after it too short.
    for (std::size_t i = 0; i < regions.size(); ++i) {
        if (cut[i])
            continue;
        const double point = regions[i].begin + 0.8 * (regions[i].end - regions[i].begin);
        double before = 0.0;
        double after = book_seconds;
        for (const double place : cuts) {
            if (place < point)
                before = place;
            else if (after == book_seconds)
                after = place;
        }
        EXPECT_TRUE(point - before < shortest + frame_seconds || after - point < shortest + frame_seconds)
            << "the silence at " << regions[i].begin << " could have been cut";
    }

    // The log gives the same pieces; the dry run plans them.
    setup.files.clear();
    const ProgramRun again = run_program({"-s", "-p", "shortest=0:25", "book.mp3"}, "", setup);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("segmora.log file found!"), std::string::npos) << again.err;
    for (int track = 1; track <= pieces; ++track)
        EXPECT_TRUE(again.files.at(piece_name(track)) == run.files.at(piece_name(track))) << piece_name(track);
    const ProgramRun dry = run_program({"-P", "-q", "-s", "-p", "shortest=25s", "-o", "plan@n", "book.mp3"}, "", setup);
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(std::count(dry.out.begin(), dry.out.end(), '\n'), pieces) << dry.out;
    EXPECT_EQ(dry.files.count("plan001.mp3"), 0u);

    // nt is the most pieces wanted; shortest still holds.
    const ProgramRun few = run_program({"-q", "-s", "-p", "shortest=25s,nt=3", "-o", "few@n", "book.mp3"}, "", setup);
    ASSERT_EQ(few.status, 0) << few.err;
    EXPECT_EQ(few.files.count("few003.mp3"), 1u);
    EXPECT_EQ(few.files.count("few004.mp3"), 0u);
    for (const char* name : {"few001.mp3", "few002.mp3", "few003.mp3"})
        EXPECT_GE(seconds_of(few.files.at(name)), shortest - frame_seconds) << name;

    // With the silences left out, each piece is that long without them.
    const ProgramRun removed = run_program({"-q", "-s", "-p", "shortest=25s,rm", "-o", "rm@n", "book.mp3"}, "", setup);
    ASSERT_EQ(removed.status, 0) << removed.err;
    int removed_pieces = 0;
    for (const auto& [name, bytes] : removed.files) {
        if (!name.starts_with("rm"))
            continue;
        ++removed_pieces;
        EXPECT_GE(seconds_of(bytes), shortest - frame_seconds) << name;
    }
    EXPECT_GE(removed_pieces, 3);
    std::filesystem::remove_all(setup.work_dir);
}

// Decodes a piece without a lead-in: any run of quiet frames long enough shows. Returns the
// begins of the silences found.
std::vector<float> silences_in(const std::string& piece)
{
    std::FILE* file = std::tmpfile();
    std::fwrite(piece.data(), 1, piece.size(), file);
    std::rewind(file);
    Mp3InputOwner input = open_mp3_input(file, true, true);
    std::vector<float> found;
    if (input && scan_silences(*input, input->info.first_header.offset, 0, -48.0f, 0.0f, false) >= 0) {
        for (const SilenceRegion* region = input->silences; region != nullptr; region = region->next)
            found.push_back(region->begin);
    }
    input.reset();
    std::fclose(file);
    return found;
}

TEST(SilenceSplit, RemovalLeavesEverySilenceOut)
{
    const ProgramRun run = run_program({"-s", "-p", "rm", "-o", "@n", "-d", "out", "silences.mp3"}, "",
                                       with_fixture("silences.mp3"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Remove: YES)"), std::string::npos);
    const std::string input = read_file(fixture("silences.mp3"));
    std::size_t total = 0;
    for (int track = 1; track <= 4; ++track) {
        char name[32];
        std::snprintf(name, sizeof name, "out/%03d.mp3", track);
        ASSERT_EQ(run.files.count(name), 1u) << name;
        const std::string& piece = run.files.at(name);
        // The silence at the very start is never found by a whole-file scan, so it stays.
        const std::vector<float> found = silences_in(piece);
        if (track == 1) {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_LT(found[0], 0.1f);
        } else {
            EXPECT_TRUE(found.empty()) << name << " " << found[0];
        }
        // Each piece is a run of the input's own bytes.
        EXPECT_NE(input.find(piece), std::string::npos) << name;
        total += piece.size();
    }
    // About 3.5 s of the 12 s are left out.
    EXPECT_NEAR(static_cast<double>(total) / static_cast<double>(input.size()), 8.5 / 12.0, 0.03);
}

TEST(SilenceSplit, NoSilenceEndsWith145AfterTheOtherFiles)
{
    RunSetup setup = with_fixture("silences.mp3");
    setup.files["tone.mp3"] = read_file(fixture("cbr128_plain.mp3"));
    const ProgramRun run = run_program({"-s", "tone.mp3", "silences.mp3"}, "", setup);
    EXPECT_EQ(run.status, 401 % 256);
    const std::string message = "Error: sorry, no silence points found in this file! Average Level: ";
    const std::size_t at = run.err.find(message);
    ASSERT_NE(at, std::string::npos) << run.err;
    // The level of a steady tone, with one decimal.
    char* end = nullptr;
    const double level = std::strtod(run.err.c_str() + at + message.size(), &end);
    EXPECT_LT(level, -3.0);
    EXPECT_GT(level, -48.0);
    EXPECT_EQ(std::string(end, 4), " dB\n");
    EXPECT_EQ(end[-2], '.');
    // The next file is still split, and the log is the one of the file that had silences.
    EXPECT_EQ(run.files.count(piece_name(4)), 1u);
    EXPECT_EQ(run.files.at("segmora.log").substr(0, 13), "silences.mp3\n");

    // An input too short for a single progress line still reports a level, not "nan".
    const ProgramRun tiny = run_program({"-s", "tiny.mp3"}, "", with_fixture("tiny.mp3", "two_frames.mp3"));
    EXPECT_EQ(tiny.status, 401 % 256);
    const std::size_t level_at = tiny.err.find(message);
    ASSERT_NE(level_at, std::string::npos) << tiny.err;
    const double tiny_level = std::strtod(tiny.err.c_str() + level_at + message.size(), &end);
    EXPECT_TRUE(std::isfinite(tiny_level)) << tiny.err;
    EXPECT_LE(tiny_level, 0.0);
    EXPECT_GE(tiny_level, -96.0);
}

TEST(SilenceSplit, NeverWritesOverItsInput)
{
    // A piece named like the input.
    const ProgramRun same = run_program({"-s", "Track 02.mp3"}, "", with_fixture("Track 02.mp3"));
    EXPECT_EQ(same.status, 128);
    EXPECT_NE(same.err.find("Error: input and output are the same file.\nPiece 2 would be written to Track 02.mp3, "
                            "which is the input Track 02.mp3.\n"),
              std::string::npos)
        << same.err;
    EXPECT_EQ(same.files.at("Track 02.mp3"), read_file(fixture("silences.mp3")));

    // An input named like the log: the log is not written, the split goes on.
    const ProgramRun log = run_program({"-s", "segmora.log"}, "", with_fixture("segmora.log"));
    EXPECT_EQ(log.status, 0);
    EXPECT_NE(log.err.find("Warning: can't write segmora.log file to save informations!\n"), std::string::npos);
    EXPECT_EQ(log.files.at("segmora.log"), read_file(fixture("silences.mp3")));
    EXPECT_EQ(log.files.count(piece_name(4)), 1u);
}

TEST(AutoAdjust, MovesACutIntoTheLongestSilenceNearIt)
{
    // Asked at 6 s with a gap of 2 s: the scan from 4 s to 8 s finds the silence from 6.5 s.
    const ProgramRun run = run_program({"-n", "-a", "-p", "gap=2", "silences.mp3", "0.00", "0.06", "EOF"},
                                       "", with_fixture("silences.mp3"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Working with SILENCE AUTO-ADJUST (Threshold: -48.0 dB Gap: 2 sec Offset: 0.80)\n"),
              std::string::npos);
    const double cut = seconds_of(run.files.at("silences_0.00_0.06.mp3"));
    EXPECT_GT(cut, 6.6);
    EXPECT_LT(cut, 8.0);
    EXPECT_EQ(run.files.at("silences_0.00_0.06.mp3") + run.files.at("silences_0.06_EOF.mp3"),
              read_file(fixture("silences.mp3")));

    // No silence near the cut: it stays where it was asked.
    const ProgramRun tone = run_program({"-n", "-a", "-p", "gap=1", "tone.mp3", "0.00", "0.03", "EOF"}, "",
                                        with_fixture("tone.mp3", "cbr128_plain.mp3"));
    ASSERT_EQ(tone.status, 0) << tone.err;
    EXPECT_NEAR(seconds_of(tone.files.at("tone_0.00_0.03.mp3")), 3.0, 2 * frame_seconds);

    // Pieces shorter than the gap, with no silence near: each ends where it was asked, none runs
    // on by the whole gap into the pieces after it.
    const ProgramRun short_pieces = run_program({"-n", "-a", "tone.mp3", "0.00", "0.02", "0.04", "EOF"}, "",
                                                with_fixture("tone.mp3", "cbr128_plain.mp3"));
    ASSERT_EQ(short_pieces.status, 0) << short_pieces.err;
    EXPECT_NEAR(seconds_of(short_pieces.files.at("tone_0.00_0.02.mp3")), 2.0, 2 * frame_seconds);
    EXPECT_NEAR(seconds_of(short_pieces.files.at("tone_0.02_0.04.mp3")), 2.0, 2 * frame_seconds);
    EXPECT_EQ(short_pieces.files.count("tone_0.04_EOF.mp3"), 1u);
}

TEST(AutoAdjust, APieceWhoseLoweredEndLiesBehindTheCursorKeepsItsAskedEnd)
{
    // The first cut (asked at 5 s, gap 3) moves forward into the silence from 6.5 s. The second
    // piece, asked from 5 s to 9 s, would start its adjustment at 6 s, behind where it now
    // begins: it ends at 9 s as asked, and the third piece is still written.
    const ProgramRun run = run_program(
        {"-n", "-a", "-p", "gap=3", "silences.mp3", "0.00", "0.05", "0.09", "EOF"}, "",
        with_fixture("silences.mp3"));
    ASSERT_EQ(run.status, 0) << run.err;
    const double first = seconds_of(run.files.at("silences_0.00_0.05.mp3"));
    const double second = seconds_of(run.files.at("silences_0.05_0.09.mp3"));
    EXPECT_GT(first, 6.6);
    EXPECT_LT(first, 8.5);
    EXPECT_NEAR(first + second, 9.0, 2 * frame_seconds);
    EXPECT_NE(run.err.find("Splitting silences_0.09_EOF.mp3... OK (EOF)\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.files.at("silences_0.00_0.05.mp3") + run.files.at("silences_0.05_0.09.mp3") +
                  run.files.at("silences_0.09_EOF.mp3"),
              read_file(fixture("silences.mp3")));
}

}  // namespace
