// The dry run (-P) against the real run of the same command, over random commands in every mode:
// many inputs, auto-adjust, exact cuts, times past the input's end, reading forward and the name
// checks. Both must end with the same status and agree on the pieces: their names in order, the
// ones left empty, and where each begins and ends (its length from the frames the real piece
// holds; to the sample, as decoded, with -x).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/chapters_fixture.h"
#include "support/files.h"
#include "support/frame_walk.h"
#include "support/judges.h"
#include "support/synthetic_stream.h"
#include "support/wrapped_album.h"

namespace {

// One line of a dry run's plan.
struct PlannedLine {
    double begin = 0;
    double end = -1;     // -1: "EOF"
    double length = -1;  // -1: "-"
    bool empty = false;
    long long s0 = -1;   // -x only
    long long s1 = -1;
    std::string name;
};

double plan_seconds(const std::string& field)
{
    int minutes = 0;
    int seconds = 0;
    int hundredths = 0;
    if (std::sscanf(field.c_str(), "%d.%d.%d", &minutes, &seconds, &hundredths) != 3)
        return -1;
    return minutes * 60.0 + seconds + hundredths / 100.0;
}

std::vector<PlannedLine> planned_lines(const std::string& out, bool exact)
{
    std::vector<PlannedLine> lines;
    std::istringstream text(out);
    std::string line;
    while (std::getline(text, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        fields.push_back(line.substr(start));
        PlannedLine planned;
        planned.name = fields.back();
        if (fields.size() < 4)
            continue;
        planned.begin = plan_seconds(fields[0]);
        planned.end = fields[1] == "EOF" ? -1 : plan_seconds(fields[1]);
        planned.empty = fields[2] == "EMPTY (holds no frame)";
        planned.length = fields[2] == "-" || planned.empty ? -1 : plan_seconds(fields[2]);
        if (exact && fields.size() >= 6) {
            planned.s0 = std::atoll(fields[3].c_str());
            planned.s1 = fields[4] == "-" ? -1 : std::atoll(fields[4].c_str());
        }
        lines.push_back(planned);
    }
    return lines;
}

// A piece of the real run as its progress line reports it.
struct ReportedPiece {
    std::string name;
    std::string result;  // "OK", "EMPTY" or "FAILED"
};

// The pieces the run reports, in order; a warning may come between a piece's progress line and
// its result.
std::vector<ReportedPiece> reported_pieces(const std::string& err)
{
    std::vector<ReportedPiece> pieces;
    std::istringstream text(err);
    std::string line;
    std::string waiting;  // a progress line whose result comes after the lines between
    while (std::getline(text, line)) {
        if (line.ends_with("... ")) {
            waiting = line;
            continue;
        }
        if (!waiting.empty() && (line.starts_with("OK") || line.starts_with("EMPTY") || line.starts_with("FAILED"))) {
            line = waiting + line;
            waiting.clear();
        }
        for (const char* result : {"OK", "EMPTY", "FAILED"}) {
            const std::size_t at = line.find(std::string("... ") + result);
            if (at == std::string::npos)
                continue;
            std::string name = line.substr(0, at);
            if (const std::size_t arrow = name.rfind("-> "); arrow != std::string::npos)
                name = name.substr(arrow + 3);
            if (name.rfind("Splitting ", 0) == 0)
                name = name.substr(10);
            pieces.push_back({name, result});
            break;
        }
    }
    return pieces;
}

// Where a piece's first frame starts: behind its ID3v2 tag, when it has one (-2).
std::size_t first_frame_at(const std::string& bytes)
{
    if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0)
        return 0;
    const auto size_byte = [&](std::size_t k) { return static_cast<std::size_t>(bytes[k] & 0x7F); };
    return 10 + (size_byte(6) << 21) + (size_byte(7) << 14) + (size_byte(8) << 7) + size_byte(9);
}

// The seconds of audio a piece holds, from its own frames: the frames after its Xing frame.
double piece_seconds(const std::string& bytes)
{
    const std::size_t first = first_frame_at(bytes);
    const FrameWalk walk = walk_frames(bytes, static_cast<std::int64_t>(first));
    if (walk.starts.empty())
        return 0;
    const auto header = [&](std::size_t k) { return static_cast<unsigned char>(bytes[first + k]); };
    const bool mpeg1 = (header(1) & 0x08) != 0;
    const bool mpeg25 = (header(1) & 0x10) == 0;
    static const int rates[] = {44100, 48000, 32000};
    int rate = rates[(header(2) >> 2) & 3];
    if (!mpeg1)
        rate /= mpeg25 ? 4 : 2;
    const int layer = 4 - ((header(1) >> 1) & 3);
    const int samples = layer == 1 ? 384 : layer == 2 || mpeg1 ? 1152 : 576;
    std::size_t frames = walk.starts.size();
    const std::size_t first_end = walk.starts.size() > 1 ? static_cast<std::size_t>(walk.starts[1]) : bytes.size();
    const std::string first_frame = bytes.substr(first, first_end - first);
    if (first_frame.find("Xing") != std::string::npos || first_frame.find("Info") != std::string::npos)
        --frames;
    return static_cast<double>(frames) * samples / rate;
}

// The channels of the stream a piece holds, from its first frame header.
int channels_of(const std::string& bytes)
{
    const std::size_t first = first_frame_at(bytes);
    return first + 3 < bytes.size() && (static_cast<unsigned char>(bytes[first + 3]) >> 6) == 3 ? 1 : 2;
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string typed_time(int hundredths)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d.%02d.%02d", hundredths / 6000, hundredths / 100 % 60, hundredths % 100);
    return text;
}

std::string cue_sheet(const std::vector<int>& starts_in_seconds)
{
    std::string sheet = "PERFORMER \"Artist\"\nTITLE \"Album\"\nFILE \"a.mp3\" MP3\n";
    for (std::size_t i = 0; i < starts_in_seconds.size(); ++i) {
        char track[128];
        std::snprintf(track, sizeof track, "  TRACK %02zu AUDIO\n    TITLE \"T%zu\"\n    INDEX 01 00:%02d:00\n", i + 1,
                      i + 1, starts_in_seconds[i]);
        sheet += track;
    }
    return sheet;
}

RunSetup inputs()
{
    RunSetup setup;
    setup.files["a.mp3"] = read_file(fixture("cbr128_plain.mp3"));   // 6.03 s, CBR
    setup.files["b.mp3"] = read_file(fixture("vbr_xing.mp3"));       // 6.03 s, VBR with a Xing frame
    setup.files["g.mp3"] = read_file(fixture("silence_gap.mp3"));    // 8.05 s, silences at 2 s and 5 s
    setup.files["m.mp3"] = read_file(fixture("mpeg2_mono.mp3"));     // 3.06 s, MPEG-2
    setup.files["s.mp3"] = read_file(fixture("silences.mp3"));       // 12.04 s, silences
    setup.files["t.mp3"] = read_file(fixture("cbr128_tags.mp3"));    // ID3v2 and ID3v1 tags
    setup.files["i.mp3"] = read_file(fixture("cbr_info.mp3"));       // 3.00 s of samples in 116 frames
    setup.files["j.mp3"] = read_file(fixture("joined_128_tags.mp3")) + read_file(fixture("joined_192_info.mp3"));
    setup.files["short.cue"] = cue_sheet({0, 2, 4});
    setup.files["long.cue"] = cue_sheet({0, 3, 5, 9});
    return setup;
}

// A random command of one mode.
std::vector<std::string> random_command(std::mt19937& random, int mode)
{
    const auto chance = [&random](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    const auto pick = [&random](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    std::vector<std::string> args;
    if (chance(50))
        args.push_back("-n");
    if (chance(20))
        args.insert(args.end(), {"-d", pick({"out", "out/deeper"})});
    const bool adjust = mode == 2 || (mode == 1 && chance(30)) || (mode == 3 && chance(40));
    const bool forward = !adjust && mode != 4 && chance(25);
    if (adjust)
        args.push_back("-a");
    if (forward)
        args.push_back("-k");
    if (mode != 4 && chance(30))
        args.push_back("-x");
    else if (mode <= 1 && chance(40))
        args.push_back("-f");
    // Every name check: two inputs of one name, a pattern that names the input, a name past 511
    // characters, names two pieces share.
    if (chance(10))
        args.insert(args.end(), {"-o", pick({"a", "@n", "x@n", "same"})});
    if (chance(4))
        args.insert(args.end(), {"-d", std::string(300, 'd') + "/" + std::string(220, 'e')});

    switch (mode) {
    case 0:  // typed times, often past the end of the input, one input or several
    case 2: {
        int files = std::uniform_int_distribution<int>(1, 3)(random);
        for (int k = 0; k < files; ++k)
            args.push_back(adjust ? pick({"a.mp3", "g.mp3", "s.mp3"}) : pick({"a.mp3", "b.mp3", "g.mp3", "m.mp3", "t.mp3"}));
        std::vector<int> cuts(static_cast<std::size_t>(std::uniform_int_distribution<int>(2, 6)(random)));
        for (int& cut : cuts)
            cut = std::uniform_int_distribution<int>(0, 1100)(random);
        std::sort(cuts.begin(), cuts.end());
        for (const int cut : cuts)
            args.push_back(typed_time(cut));
        if (chance(40))
            args.push_back("EOF");
        break;
    }
    case 1:  // fixed length
        args.insert(args.end(), {"-t", typed_time(std::uniform_int_distribution<int>(40, 400)(random))});
        args.push_back(adjust ? pick({"g.mp3", "s.mp3"}) : pick({"a.mp3", "b.mp3", "g.mp3", "m.mp3"}));
        if (chance(30))
            args.push_back(adjust ? "g.mp3" : "a.mp3");
        break;
    case 3:  // a CUE sheet, its tracks inside the input or past its end
        args.insert(args.end(), {"-c", pick({"short.cue", "long.cue"}), "a.mp3"});
        break;
    default:  // silences and joined streams
        if (chance(60)) {
            args.push_back("-s");
            if (chance(50))
                args.insert(args.end(), {"-p", pick({"rm", "nt=2", "rm,nt=3", "th=-40"})});
            args.push_back(pick({"s.mp3", "g.mp3"}));
        } else {
            args.insert(args.end(), {"-q", "-e", "j.mp3"});
        }
        break;
    }
    return args;
}

std::string shown(const std::vector<std::string>& args)
{
    std::string line = "segmora";
    for (const std::string& word : args)
        line += " " + (word.size() > 40 ? word.substr(0, 12) + "..." : word);
    return line;
}

// Compares a dry run of the command with the real run.
// The lines of a run's standard error that refuse or warn: the same in a dry run as in the run.
std::vector<std::string> refusals(const std::string& err)
{
    std::vector<std::string> lines;
    std::istringstream text(err);
    std::string line;
    while (std::getline(text, line)) {
        const std::size_t at = std::min(line.find("Error"), line.find("Warning"));
        if (at != std::string::npos)
            lines.push_back(line.substr(at));
    }
    return lines;
}

void expect_dry_run_tells_the_truth(const std::vector<std::string>& args, const RunSetup& setup, bool decoder,
                                    const std::string& stdin_data = "")
{
    SCOPED_TRACE(shown(args));
    const bool exact = std::find(args.begin(), args.end(), "-x") != args.end();
    std::vector<std::string> dry_args{"-P"};
    dry_args.insert(dry_args.end(), args.begin(), args.end());
    const ProgramRun dry = run_program(dry_args, stdin_data, setup);
    const ProgramRun real = run_program(args, stdin_data, setup);
    ASSERT_EQ(dry.status, real.status) << "dry:\n" << dry.out << dry.err << "\nreal:\n" << real.err;
    EXPECT_EQ(refusals(dry.err), refusals(real.err)) << "dry:\n" << dry.err << "\nreal:\n" << real.err;

    for (const auto& [name, bytes] : dry.files) {
        EXPECT_TRUE(setup.files.count(name) == 1 || name == "segmora.log") << "a dry run wrote " << name;
        if (setup.files.count(name) == 1 && name != "segmora.log") {
            EXPECT_EQ(bytes, setup.files.at(name)) << "a dry run changed " << name;
        }
    }

    const std::vector<PlannedLine> planned = planned_lines(dry.out, exact);
    std::vector<ReportedPiece> reported = reported_pieces(real.err);
    // A piece that could not start ends the run; the dry run shows no line for it.
    std::erase_if(reported, [](const ReportedPiece& piece) { return piece.result == "FAILED"; });
    ASSERT_EQ(planned.size(), reported.size()) << "dry:\n" << dry.out << "\nreal:\n" << real.err;
    const bool byte_ranges = std::find(args.begin(), args.end(), "-e") != args.end();
    // Read forward outside frame mode, a VBR input is cut by its first frame's bitrate until it
    // turns out VBR: those pieces hold other lengths than their times, in both runs.
    const bool cut_by_bitrate = has(real.err, "Warning: the input is VBR");
    const bool leaves_silences_out =
        std::any_of(args.begin(), args.end(), [](const std::string& word) { return has(word, "rm"); });
    const bool one_input =
        std::count_if(args.begin(), args.end(), [](const std::string& word) { return word.ends_with(".mp3") || word == "-"; }) == 1;
    for (std::size_t k = 0; k < planned.size(); ++k) {
        SCOPED_TRACE(planned[k].name);
        EXPECT_EQ(planned[k].name, reported[k].name);
        EXPECT_EQ(planned[k].empty, reported[k].result == "EMPTY");
        if (byte_ranges || planned[k].empty || reported[k].name == "-")
            continue;
        ASSERT_EQ(real.files.count(reported[k].name), 1u) << real.err;
        const std::string& piece = real.files.at(reported[k].name);
        if (one_input && k > 0 && !planned[k - 1].empty && planned[k - 1].end >= 0 && !leaves_silences_out) {
            EXPECT_NEAR(planned[k].begin, planned[k - 1].end, 0.006) << "each piece starts where the one before ended";
        }
        // An exact piece holds frames of priming before its own: its samples are judged by a
        // decoder instead.
        if (planned[k].length >= 0 && !cut_by_bitrate && !exact) {
            EXPECT_NEAR(planned[k].length, piece_seconds(piece), 0.06) << dry.out;
        }
        if (exact && planned[k].s0 >= 0 && decoder) {
            const TempDir dir;
            write_file(dir / "piece.mp3", piece);
            const DecodedSamples decoded = mpg123_samples(dir / "piece.mp3");
            ASSERT_TRUE(decoded.decoded);
            EXPECT_EQ(std::ssize(decoded.samples) / channels_of(piece), planned[k].s1 - planned[k].s0 + 1) << dry.out;
        }
    }
}

// The sample counts of -x pieces, decoded, against the dry run's first and last samples.
void expect_exact_samples(const std::vector<std::string>& args, const RunSetup& setup, int channels)
{
    SCOPED_TRACE(shown(args));
    std::vector<std::string> dry_args{"-P"};
    dry_args.insert(dry_args.end(), args.begin(), args.end());
    const ProgramRun dry = run_program(dry_args, "", setup);
    const std::string dir = make_temp_dir();
    RunSetup kept = setup;
    kept.work_dir = dir;
    for (const auto& [name, bytes] : setup.files)
        write_file(std::filesystem::path(dir) / name, bytes);
    const ProgramRun real = run_program(args, "", kept);
    ASSERT_EQ(dry.status, real.status) << dry.err << real.err;
    const std::vector<PlannedLine> planned = planned_lines(dry.out, true);
    long long next = -1;
    for (const PlannedLine& line : planned) {
        SCOPED_TRACE(line.name);
        if (line.empty)
            continue;
        ASSERT_GE(line.s1, line.s0) << dry.out;
        // Without the silences left out (rm), each piece starts where the one before ended.
        if (next >= 0 && std::find(args.begin(), args.end(), "rm") == args.end()) {
            EXPECT_EQ(line.s0, next) << dry.out;
        } else if (next >= 0) {
            EXPECT_GT(line.s0, next) << dry.out;
        }
        next = line.s1 + 1;
        const DecodedSamples decoded = mpg123_samples((std::filesystem::path(dir) / line.name).string());
        ASSERT_TRUE(decoded.decoded);
        EXPECT_EQ(std::ssize(decoded.samples) / channels, line.s1 - line.s0 + 1) << dry.out;
    }
    std::filesystem::remove_all(dir);
}

TEST(DryRunTruth, AgreesWithTheRealRunOverRandomCommandsInEveryMode)
{
    const RunSetup setup = inputs();
    // The samples of exact pieces are judged where mpg123 is installed.
    const bool decoder = judge_available("mpg123");
    std::mt19937 random(20270104);
    for (int mode = 0; mode <= 4; ++mode)
        for (int round = 0; round < 24; ++round)
            expect_dry_run_tells_the_truth(random_command(random, mode), setup, decoder);
}

// A random command of the other ways of cutting: CDDB files and CUE sheets (good, bad, times going
// backwards or equal, tracks past the input), the input's chapters, wrapped albums, standard input,
// names already taken (with and without --no-clobber), -2, -o patterns and the silence split with
// its log there. Returns the command and what goes to its standard input.
std::pair<std::vector<std::string>, std::string> random_other_command(std::mt19937& random, int mode,
                                                                      RunSetup& setup, bool chapters)
{
    const auto chance = [&random](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    const auto pick = [&random](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    std::vector<std::string> args;
    std::string stdin_data;
    if (chance(40))
        args.push_back("-n");
    if (chance(25))
        args.push_back("-2");
    if (chance(15))
        args.insert(args.end(), {"-d", pick({"out", "out/deeper"})});
    if (chance(30))
        args.push_back("--no-clobber");
    const bool cuts_at_times = mode != 2 && mode != 4;
    if (cuts_at_times && chance(30))
        args.push_back("-x");
    else if (cuts_at_times && chance(25))
        args.push_back("-f");
    if (cuts_at_times && mode != 3 && chance(15))
        args.push_back("-a");
    if (chance(15))
        args.insert(args.end(), {"-o", pick({"@n", "@f_@n", "@t", "x", "a", "@a+@b+@n"})});
    const std::string input = pick({"a.mp3", "i.mp3", "s.mp3", "-"});
    const auto add_input = [&](const std::string& name) {
        args.push_back(name);
        if (name == "-")
            stdin_data = setup.files.at(pick({"a.mp3", "b.mp3"}));
    };
    switch (mode) {
    case 0:  // CDDB files and CUE sheets
        args.insert(args.end(), {"-c", pick({"cd/good.001.freedb_entry.cddb", "cd/good.003.data_track_first.cddb",
                                             "cd/good.004.data_track_middle.cddb", "cd/bad.005.empty_offset_list.cddb",
                                             "cd/good.001.eac_crlf_no_final_newline.cue",
                                             "cd/good.006.mixed_mode_data_file_first.cue",
                                             "cd/bad.010.index_going_back.cue", "cd/bad.011.audio_in_two_files_after_data.cue",
                                             "short.cue", "long.cue", "equal.cue", "back.cue"})});
        add_input(input);
        if (chance(25))
            add_input(pick({"a.mp3", "b.mp3"}));
        break;
    case 1:  // the input's own chapters
        if (!chapters)
            return random_other_command(random, 0, setup, chapters);
        args.insert(args.end(), {"-c", "chapters", pick({"c.mp3", "cpast.mp3"})});
        if (chance(30))
            args.push_back(pick({"c.mp3", "a.mp3"}));
        break;
    case 2:  // a wrapped album
        args.insert(args.end(), {"-q", "-w", "w.mp3"});
        break;
    case 3: {  // typed times or fixed lengths, often near the end of the input or from standard input
        if (chance(40)) {
            args.insert(args.end(), {"-t", pick({"0.01", "0:00.750", "0:01.333", "1.5s", "0.04"})});
            add_input(input);
        } else {
            add_input(input);
            if (chance(30))
                add_input(pick({"a.mp3", "i.mp3", "b.mp3"}));
            std::vector<int> cuts(static_cast<std::size_t>(std::uniform_int_distribution<int>(1, 5)(random)));
            for (int& cut : cuts)
                cut = chance(50) ? std::uniform_int_distribution<int>(0, 700)(random)
                                 : std::stoi(pick({"0", "290", "300", "301", "303", "304", "600", "603", "604"}));
            std::sort(cuts.begin(), cuts.end());
            for (const int cut : cuts)
                args.push_back(typed_time(cut));
            if (chance(40) || cuts.size() == 1)
                args.push_back("EOF");
        }
        break;
    }
    default:  // the silence split, its log there or not
        args.push_back("-s");
        if (chance(50))
            args.insert(args.end(), {"-p", pick({"rm", "nt=2", "th=-40", "min=1", "off=0.5"})});
        args.push_back(pick({"s.mp3", "g.mp3"}));
        break;
    }
    return {args, stdin_data};
}

TEST(DryRunTruth, AgreesWithTheRealRunOverRandomCommandsOfTheOtherWays)
{
    RunSetup base = inputs();
    const bool decoder = judge_available("mpg123");
    const bool chapters = mutagen_available();
    for (const char* name : {"good.001.freedb_entry.cddb", "good.003.data_track_first.cddb",
                                    "good.004.data_track_middle.cddb", "bad.005.empty_offset_list.cddb",
                                    "good.001.eac_crlf_no_final_newline.cue", "good.006.mixed_mode_data_file_first.cue",
                                    "bad.010.index_going_back.cue", "bad.011.audio_in_two_files_after_data.cue"})
        base.files[std::string("cd/") + name] = read_file(fixture(std::string("cd/") + name));
    base.files["equal.cue"] = cue_sheet({0, 2, 2, 4});
    base.files["back.cue"] = cue_sheet({0, 4, 2});
    base.files["w.mp3"] = make_catenix(fixture_members());
    if (chapters) {
        ChapteredTag tag;
        tag.chapters = {{"c1", 0, 2000, "One", ""}, {"c2", 2000, 4500, "Two", ""}, {"c3", 4500, 6030, "Three", ""}};
        base.files["c.mp3"] = with_chapters(base.files.at("a.mp3"), tag);
        tag.chapters = {{"c1", 0, 2000, "One", ""}, {"c2", 2000, 9000, "Two", ""}, {"c3", 9000, 12000, "Three", ""}};
        base.files["cpast.mp3"] = with_chapters(base.files.at("a.mp3"), tag);
    }
    std::mt19937 random(20270105);
    for (int mode = 0; mode <= 4; ++mode) {
        for (int round = 0; round < 16; ++round) {
            RunSetup setup = base;
            const auto [args, stdin_data] = random_other_command(random, mode, setup, chapters);
            // The silence log of an earlier run of the same scan, which this one reads.
            if (mode == 4 && round % 2 == 1) {
                std::vector<std::string> scan{"-P", "-q"};
                scan.insert(scan.end(), args.begin(), args.end());
                setup.files["segmora.log"] = run_program(scan, "", setup).files["segmora.log"];
            }
            // A name the run writes, there before it: replaced, or refused with --no-clobber.
            if (round % 3 == 2) {
                const ProgramRun first = run_program(args, stdin_data, setup);
                const auto piece = std::find_if(first.files.begin(), first.files.end(), [&](const auto& file) {
                    return setup.files.count(file.first) == 0 && file.first != "segmora.log";
                });
                if (piece != first.files.end())
                    setup.files[piece->first] = "kept";
            }
            expect_dry_run_tells_the_truth(args, setup, decoder, stdin_data);
        }
    }
}

TEST(DryRunTruth, ExactCutsShowTheirFirstAndLastSampleAsDecoded)
{
    if (!judge_available("mpg123"))
        return;
    const RunSetup setup = inputs();
    const struct {
        std::vector<std::string> args;
        int channels;
    } commands[] = {
        {{"-n", "-x", "-o", "p@n", "a.mp3", "0.00", "0.01.37", "0.04.02", "EOF"}, 2},
        {{"-n", "-x", "-o", "p@n", "b.mp3", "0.00.50", "0.02", "0.09"}, 2},
        {{"-n", "-x", "-o", "p@n", "-t", "0:01.333", "m.mp3"}, 1},
        {{"-n", "-x", "-a", "-o", "p@n", "g.mp3", "0.00", "0.01.50", "0.04.50", "EOF"}, 2},
        {{"-n", "-x", "-k", "-o", "p@n", "b.mp3", "0.01", "0.03.21", "0.20"}, 2},
        // The silence split's cuts count from the first decoded sample; shown on the gapless timeline.
        {{"-n", "-x", "-s", "-o", "p@n", "s.mp3"}, 1},
        {{"-n", "-x", "-s", "-p", "rm", "-o", "p@n", "g.mp3"}, 2},
    };
    for (const auto& command : commands)
        expect_exact_samples(command.args, setup, command.channels);
}

// The cases the dry run told otherwise than the run.
TEST(DryRunTruth, TellsWhatTheRunDoes)
{
    const RunSetup setup = inputs();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;        // the dry run's whole standard output
        std::string err_part;   // part of its standard error; "" for none
    } cases[] = {
        // The check against an earlier input of the run.
        {{"a.mp3", "a.mp3", "0.00", "0.01", "EOF"}, 1, "0.00.00\t0.01.00\t0.01.00\ta_0.00_0.01.mp3\n0.01.00\tEOF\t-\ta_0.01_EOF.mp3\n",
         "Error: piece 1 would be written over a piece of a.mp3: a_0.00_0.01.mp3\n"},
        // A last piece the input ends first: the input's end and the piece's real length.
        {{"-t", "0.04", "a.mp3"}, 0, "0.00.00\t0.04.00\t0.04.00\ta_000.00_000.04.mp3\n0.04.00\t0.06.03\t0.02.03\ta_000.04_000.08.mp3\n", ""},
        {{"-f", "a.mp3", "0.01", "0.03", "0.09", "0.12"}, 0,
         "0.01.00\t0.03.00\t0.02.00\ta_0.01_0.03.mp3\n0.03.00\t0.06.03\t0.03.03\ta_0.03_0.09.mp3\n", ""},
        // Read forward, frame mode ends a piece with the first frame that starts after its end time.
        {{"-f", "-k", "a.mp3", "0.00", "0.01", "0.02.50", "EOF"}, 0,
         "0.00.00\t0.01.04\t0.01.04\ta_0.00_0.01.mp3\n0.01.04\t0.02.56\t0.01.52\ta_0.01_0.02.50.mp3\n"
         "0.02.56\tEOF\t-\ta_0.02.50_EOF.mp3\n",
         ""},
        // A piece that begins past the end of the input fails as in the run.
        {{"a.mp3", "0.07", "0.09"}, 132, "", "Error: begin is out of file or not enough seconds!\n"},
        // Auto-adjust moves the cuts onto the silences and leaves a piece empty.
        {{"-a", "-t", "0.02", "g.mp3"}, 0,
         "0.00.00\t0.04.57\t0.04.57\tg_000.00_000.02.mp3\n0.02.00\t0.04.00\tEMPTY (holds no frame)\tg_000.02_000.04.mp3\n"
         "0.04.57\t0.05.98\t0.01.41\tg_000.04_000.06.mp3\n0.05.98\t0.07.99\t0.02.01\tg_000.06_000.08.mp3\n"
         "0.07.99\t0.08.05\t0.00.05\tg_000.08_000.10.mp3\n",
         "Working with SILENCE AUTO-ADJUST"},
        // A last piece that lies wholly in the input's padding is empty, as in the run.
        {{"-x", "i.mp3", "0.01", "0.03", "0.04"}, 0,
         "0.01.00\t0.03.00\t0.02.00\t44100\t132299\ti_0.01_0.03.mp3\n"
         "0.03.00\t0.04.00\tEMPTY (holds no frame)\t132300\t-\ti_0.03_0.04.mp3\n",
         ""},
        // And so is a track of a description the input ends first, shown before the tracks behind it fail.
        {{"-x", "-c", "long.cue", "i.mp3"}, 131,
         "0.00.00\t0.03.00\t0.03.00\t0\t132299\tArtist - 01 - T1.mp3\n"
         "0.03.00\t0.05.00\tEMPTY (holds no frame)\t132300\t-\tArtist - 02 - T2.mp3\n",
         "Error: file is damaged or this is not the right cddb!\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"-P"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(shown(args));
        const ProgramRun run = run_program(args, "", setup);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_TRUE(has(run.err, c.err_part)) << run.err;
        EXPECT_FALSE(has(run.err, "EMPTY")) << "a dry run shows no progress line: " << run.err;
    }
}

// Read forward into a pipe, an exact piece's Xing frame is made before its frames are read, and
// counts them from the input's own frame count: where the input ends first, the run warns, and so
// does the dry run, which cuts as into the run's output. From the file into a pipe, or into
// files, the frames are counted as read, and neither warns; an input without a frame count has
// each piece held until its frames are counted, and neither warns either.
TEST(DryRunTruth, WarnsOfAPieceCountedAheadAsTheRunDoes)
{
    RunSetup setup = inputs();
    const std::string info = read_file(fixture("cbr_info.mp3"));
    setup.files["short.mp3"] = info.substr(0, info.size() * 6 / 10 + 100);  // its Info frame counts 116
    const std::string ended = "Warning: the input ended before the piece's end time: its Xing frame counts";
    const std::string wrong = "Warning: the input's Xing frame count is wrong";
    const struct {
        std::vector<std::string> args;
        bool piped;  // the input comes from standard input
        std::string warning;
    } cases[] = {
        {{"-x", "-k", "-o", "-", "short.mp3", "0.00", "0.01.50", "0.03", "EOF"}, false, ended},
        {{"-x", "-o", "-", "-", "0.00", "0.01.50", "0.03", "EOF"}, true, ended},
        {{"-x", "-k", "-o", "-", "short.mp3", "0.01", "EOF"}, false, wrong},
        {{"-x", "-o", "-", "short.mp3", "0.00", "0.01.50", "0.03", "EOF"}, false, ""},
        {{"-x", "-k", "-o", "p@n", "short.mp3", "0.00", "0.01.50", "0.03", "EOF"}, false, ""},
        {{"-x", "-k", "-o", "-", "a.mp3", "0.00", "0.02", "0.09"}, false, ""},
    };
    for (const auto& c : cases) {
        const std::string stdin_data = c.piped ? setup.files.at("short.mp3") : "";
        expect_dry_run_tells_the_truth(c.args, setup, false, stdin_data);
        std::vector<std::string> args{"-P"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(shown(args));
        const ProgramRun dry = run_program(args, stdin_data, setup);
        EXPECT_EQ(has(dry.err, "Warning: the input"), !c.warning.empty()) << dry.err;
        if (!c.warning.empty()) {
            EXPECT_TRUE(has(dry.err, c.warning)) << dry.err;
        }
    }
}

}  // namespace

namespace {

// A dry run creates nothing but the silence log and the query's entry: not the -d folder nor its
// parents, in any mode.
TEST(DryRunTruth, CreatesNoFolder)
{
    const std::vector<std::vector<std::string>> commands = {
        {"-P", "-d", "out/sub", "a.mp3", "0.00", "0.02", "EOF"},
        {"-P", "-d", "out/sub", "-t", "0.02", "a.mp3"},
        {"-P", "-d", "out/sub", "-s", "s.mp3"},
        {"-P", "-d", "out/sub", "-c", "short.cue", "a.mp3"},
        {"-P", "-q", "-d", "out/sub", "-w", "w.mp3"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(shown(args));
        const std::string dir = make_temp_dir();
        RunSetup setup = inputs();
        setup.files["w.mp3"] = make_catenix(fixture_members());
        for (const auto& [name, bytes] : setup.files)
            write_file(std::filesystem::path(dir) / name, bytes);
        setup.work_dir = dir;
        const ProgramRun run = run_program(args, "", setup);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / "out")) << run.err;
        std::filesystem::remove_all(dir);
    }
}

}  // namespace

namespace {

// Ten clean frames, then 1200 pairs of frames each followed by a stray byte: over 1000 sync
// errors, which the walk asks about.
std::string stream_with_sync_errors()
{
    synthetic::Bytes bytes = synthetic::frames(10);
    for (int i = 0; i < 1200; ++i) {
        synthetic::append(bytes, synthetic::frames(2));
        bytes.push_back(0x00);
    }
    return std::string(bytes.begin(), bytes.end());
}

// The dry run walks the input as the run does, so it asks the question about too many sync
// errors where the run asks it, and ends where the run ends; -q answers as in the run.
TEST(DryRunTruth, AsksTheSyncErrorQuestionAsTheRunDoes)
{
    const std::string question = "Warning: Too many sync errors! This may not be a mp3 file. Continue? (y/n) ";
    const RunSetup setup{.files = {{"s.mp3", stream_with_sync_errors()}}};
    const struct {
        std::vector<std::string> options;
        std::string answer;
        int status;
        bool asked;
    } cases[] = {
        {{}, "n\n", 125, true},
        {{}, "y\n", 0, true},
        {{"-q"}, "n\n", 0, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-f", "s.mp3", "0.00", "EOF"});
        SCOPED_TRACE(shown(args) + " answered " + c.answer);
        const ProgramRun real = run_program(args, c.answer, setup);
        args.insert(args.begin(), "-P");
        const ProgramRun dry = run_program(args, c.answer, setup);
        EXPECT_EQ(real.status, c.status) << real.err;
        EXPECT_EQ(dry.status, c.status) << dry.err;
        EXPECT_EQ(has(dry.err, question), c.asked) << dry.err;
        EXPECT_EQ(dry.out.empty(), c.status != 0) << dry.out;
        EXPECT_EQ(dry.files.size(), 1u) << "a dry run writes nothing";
    }
}

}  // namespace
