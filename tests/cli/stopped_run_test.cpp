// A run stopped by SIGINT, SIGTERM or SIGHUP at any instant leaves only whole pieces under the
// pieces' names (byte for byte what a run to the end writes: the input's frames, a true Xing
// count, the tag), no unfinished file anywhere, and ends by the signal it got, so that the shell
// shows 130, 143 or 129.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/files.h"
#include "support/frame_walk.h"
#include "support/synthetic_stream.h"
#include "support/xing_judge.h"

namespace {

constexpr std::size_t tag_size = 128;

// Ten or twenty minutes of real frames, a short recording's audio over and over, behind its own
// Info frame (made true to the whole) where it has one: large enough that a stop finds the
// program inside a piece. Without one the byte mode cuts it; with one, frame mode.
struct LongInput {
    std::string bytes;
    std::set<std::string> frames;  // every audio frame the input holds, as bytes
};

void put_big_endian(std::string& bytes, std::size_t at, std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * (count - 1 - i)));
}

LongInput make_long_input(const char* name)
{
        constexpr int repeats = 200;
        LongInput made;
        const std::string source = read_file(fixture(name));
        FrameWalk walk = walk_frames(source, 0);
        std::size_t end = static_cast<std::size_t>(walk.end);
        if (end > source.size()) {
            end = static_cast<std::size_t>(walk.starts.back());
            walk.starts.pop_back();
        }
        const bool has_info = source.find("Info") < 64 || source.find("Xing") < 64;
        const auto first_audio = has_info ? static_cast<std::size_t>(walk.starts.at(1)) : 0;
        std::string info = source.substr(0, first_audio);
        const std::string audio = source.substr(first_audio, end - first_audio);
        for (std::size_t i = has_info ? 1 : 0; i < walk.starts.size(); ++i) {
            const auto start = static_cast<std::size_t>(walk.starts[i]);
            const std::size_t stop = i + 1 < walk.starts.size() ? static_cast<std::size_t>(walk.starts[i + 1]) : end;
            made.frames.insert(source.substr(start, stop - start));
        }
        std::string music;
        for (int i = 0; i < repeats; ++i)
            music += audio;
        const std::size_t total = info.size() + music.size();
        const XingPlaces places = has_info ? xing_places(Bytes(info.begin(), info.end())) : XingPlaces{};
        if (places.frames_at >= 0)
            put_big_endian(info, static_cast<std::size_t>(places.frames_at),
                           static_cast<std::uint32_t>((walk.starts.size() - 1) * repeats), 4);
        if (places.bytes_at >= 0)
            put_big_endian(info, static_cast<std::size_t>(places.bytes_at), static_cast<std::uint32_t>(total), 4);
        if (places.lame_at >= 0) {
            const auto lame = static_cast<std::size_t>(places.lame_at);
            put_big_endian(info, lame + 28, static_cast<std::uint32_t>(total), 4);
            const auto* bytes = reinterpret_cast<const unsigned char*>(music.data());
            put_big_endian(info, lame + 32, reference_crc16(bytes, music.size()), 2);
            put_big_endian(info, lame + 34,
                           reference_crc16(reinterpret_cast<const unsigned char*>(info.data()), lame + 34), 2);
        }
        made.bytes = info + music;
        return made;
}

const LongInput& long_input(bool with_info)
{
    static const LongInput plain = make_long_input("cbr128_plain.mp3");
    static const LongInput info = make_long_input("cbr_info.mp3");
    return with_info ? info : plain;
}

const std::vector<std::string> cut_times = {"0.00", "1.30", "3.00", "4.30", "6.00", "7.30", "EOF"};

struct Way {
    const char* name;
    std::vector<std::string> options;
    bool xing;  // the pieces begin with a Xing frame of their own
    bool exact;
};

const Way ways[] = {{"bytes", {}, false, false}, {"frames", {"-f"}, true, false}, {"exact", {"-x"}, true, true}};

std::vector<std::string> arguments(const Way& way, bool from_pipe)
{
    std::vector<std::string> args = way.options;
    args.emplace_back(from_pipe ? "-" : "in.mp3");
    args.insert(args.end(), cut_times.begin(), cut_times.end());
    return args;
}

RunSetup setup_for(const Way& way, bool from_pipe)
{
    RunSetup setup;
    if (!from_pipe)
        setup.files["in.mp3"] = long_input(way.xing).bytes;
    else
        setup.stdin_pace = RunSetup::Pace{std::size_t{64} << 10, std::chrono::microseconds(1000)};
    return setup;
}

// A piece as it must come out: the input's frames, whole, up to its tag; with a Xing frame of its
// own in front where the way of cutting gives one, whose count is the piece's frames.
void expect_whole_piece(const Way& way, const std::string& piece)
{
    ASSERT_GT(piece.size(), tag_size);
    EXPECT_EQ(piece.substr(piece.size() - tag_size, 3), "TAG");
    const std::string audio = piece.substr(0, piece.size() - tag_size);
    const FrameWalk walk = walk_frames(audio, 0);
    EXPECT_EQ(walk.end, static_cast<std::int64_t>(audio.size())) << "whole frames up to the tag";
    ASSERT_FALSE(walk.starts.empty());
    std::size_t first_audio = 0;
    if (way.xing) {
        const auto second = static_cast<std::size_t>(walk.starts.size() > 1 ? walk.starts[1] : walk.end);
        const std::string xing = audio.substr(0, second);
        const XingPlaces places = xing_places(Bytes(xing.begin(), xing.end()));
        ASSERT_NE(places.tag_end, 0u) << "a Xing frame first";
        ASSERT_GE(places.frames_at, 0);
        const auto at = static_cast<std::size_t>(places.frames_at);
        const std::uint32_t count = (static_cast<unsigned char>(xing[at]) << 24) |
                                    (static_cast<unsigned char>(xing[at + 1]) << 16) |
                                    (static_cast<unsigned char>(xing[at + 2]) << 8) |
                                    static_cast<unsigned char>(xing[at + 3]);
        EXPECT_EQ(count, walk.starts.size() - 1) << "the Xing count is the piece's own frames";
        first_audio = 1;
    }
    // Exact cuts put the bit reservoir's frames (made for the piece) in front of the first frame
    // the input gives it; from that one on, every frame is the input's.
    const auto frame_at = [&](std::size_t i) {
        const auto start = static_cast<std::size_t>(walk.starts[i]);
        const std::size_t end = i + 1 < walk.starts.size() ? static_cast<std::size_t>(walk.starts[i + 1]) : audio.size();
        return audio.substr(start, end - start);
    };
    const std::set<std::string>& input_frames = long_input(way.xing).frames;
    std::size_t first_input_frame = first_audio;
    if (way.exact)
        while (first_input_frame < walk.starts.size() && first_input_frame < first_audio + 4 &&
               !input_frames.contains(frame_at(first_input_frame)))
            ++first_input_frame;
    for (std::size_t i = first_input_frame; i < walk.starts.size(); ++i) {
        if (!input_frames.contains(frame_at(i))) {
            ADD_FAILURE() << "frame " << i << " is not one of the input's";
            break;
        }
    }
}

// The pieces a run to the end writes, each checked as a whole piece on its own terms.
std::map<std::string, std::string> whole_pieces(const Way& way, bool from_pipe, std::chrono::microseconds& took)
{
    const ProgramRun run = run_program(arguments(way, from_pipe), from_pipe ? long_input(way.xing).bytes : "", setup_for(way, from_pipe));
    took = run.ran_for;
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> pieces = run.files;
    pieces.erase("in.mp3");
    EXPECT_EQ(pieces.size(), cut_times.size() - 1) << run.err;
    for (const auto& [name, piece] : pieces) {
        SCOPED_TRACE(std::string(way.name) + ": " + name);
        expect_whole_piece(way, piece);
    }
    return pieces;
}

TEST(StoppedRun, LeavesOnlyWholePiecesAndEndsByTheSignal)
{
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    synthetic::Sequence instants(2029);
    for (const bool from_pipe : {false, true}) {
        // Stops that came after the first piece and before the last: what the test is about.
        int inside_the_run = 0;
        for (const Way& way : ways) {
            std::chrono::microseconds took{};
            const std::map<std::string, std::string> pieces = whole_pieces(way, from_pipe, took);
            // Two stops for each signal, at instants inside a run to the end.
            for (int stop = 0; stop < 6; ++stop) {
                const int signal_number = signals[stop % 3];
                auto after = std::chrono::microseconds(instants.below(1000) * took.count() / 1000);
                SCOPED_TRACE(std::string(way.name) + (from_pipe ? " from a pipe" : " from a file") + ", signal " +
                             std::to_string(signal_number) + " after " + std::to_string(after.count()) + " us");
                RunSetup setup = setup_for(way, from_pipe);
                ProgramRun run{};
                // A run quicker this time than the one measured is stopped earlier.
                for (int attempt = 0; attempt < 12; ++attempt) {
                    setup.stop = RunSetup::Stop{signal_number, after};
                    run = run_program(arguments(way, from_pipe), from_pipe ? long_input(way.xing).bytes : "", setup);
                    if (!run.stop_missed)
                        break;
                    after /= 2;
                }
                ASSERT_FALSE(run.stop_missed);
                EXPECT_EQ(run.status, 128 + signal_number) << "ended by the signal it got\n" << run.err;
                const std::size_t left = run.files.size() - (from_pipe ? 0 : 1);
                if (left > 0 && left < pieces.size())
                    ++inside_the_run;
                for (const auto& [name, bytes] : run.files) {
                    if (name == "in.mp3")
                        continue;
                    const auto whole = pieces.find(name);
                    if (whole == pieces.end())
                        ADD_FAILURE() << name << " was left: no piece of the run has that name";
                    else
                        EXPECT_TRUE(bytes == whole->second) << name << " is not the whole piece";
                }
            }
        }
        EXPECT_GT(inside_the_run, 0) << (from_pipe ? "from a pipe" : "from a file")
                                     << ": no stop came between two pieces";
    }
}

}  // namespace
