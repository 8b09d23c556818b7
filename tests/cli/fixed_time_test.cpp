// The fixed-time mode (-t): cut k lies k lengths from the start, at sample floor(k x length x
// rate) of the length as typed (thousandths too), however many pieces come before it; the pieces
// are named by those exact times.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/files.h"
#include "support/judges.h"

namespace {

struct FixedTimeCase {
    const char* fixture_name;
    const char* length;          // as typed
    std::int64_t milliseconds;   // the same, exactly
    int rate;
    int channels;
};

// The first and last sample and the name of each line of a dry run with -x.
struct PlannedPiece {
    long long s0;
    long long s1;
    std::string name;
};

std::vector<PlannedPiece> planned(const std::string& out)
{
    std::vector<PlannedPiece> pieces;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        while (std::getline(parts, field, '\t'))
            fields.push_back(field);
        if (fields.size() == 6 && fields[2] != "EMPTY (holds no frame)")
            pieces.push_back({std::stoll(fields[3]), std::stoll(fields[4]), fields[5]});
    }
    return pieces;
}

std::string label(std::int64_t milliseconds)
{
    const long long hundredths = milliseconds / 10;
    char text[48];
    if (hundredths % 100 > 0)
        std::snprintf(text, sizeof text, "%03lld.%02lld.%02lld", hundredths / 6000, hundredths / 100 % 60,
                      hundredths % 100);
    else
        std::snprintf(text, sizeof text, "%03lld.%02lld", hundredths / 6000, hundredths / 100 % 60);
    return text;
}

class FixedTime : public testing::TestWithParam<FixedTimeCase> {};

// Summed from the length's own floor, cut 507 of 0:00.010 at 22.05 kHz lay 253 samples early,
// and the names of 0.01 steps were a hundredth short.
TEST_P(FixedTime, CutsFallAtWholeLengthsFromTheStart)
{
    const FixedTimeCase& c = GetParam();
    const RunSetup setup{.files = {{"in.mp3", read_file(fixture(c.fixture_name))}}};
    const ProgramRun dry = run_program({"-P", "-n", "-x", "-t", c.length, "in.mp3"}, "", setup);
    ASSERT_EQ(dry.status, 0) << dry.err;
    const std::vector<PlannedPiece> pieces = planned(dry.out);
    ASSERT_GE(pieces.size(), 3u) << dry.out;
    for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
        SCOPED_TRACE(pieces[k].name);
        const auto cut = [&](std::size_t n) { return static_cast<long long>(n) * c.milliseconds * c.rate / 1000; };
        EXPECT_EQ(pieces[k].s0, cut(k));
        EXPECT_EQ(pieces[k].s1, cut(k + 1) - 1);
        EXPECT_EQ(pieces[k].name, "in_" + label(static_cast<std::int64_t>(k) * c.milliseconds) + "_" +
                                      label(static_cast<std::int64_t>(k + 1) * c.milliseconds) + ".mp3");
    }

    // The pieces the real run writes decode to those very lengths.
    if (!judge_available("mpg123"))
        return;
    const TempDir dir;
    RunSetup kept = setup;
    kept.work_dir = dir.path().string();
    write_file(dir / "in.mp3", setup.files.at("in.mp3"));
    const ProgramRun real = run_program({"-q", "-n", "-x", "-t", c.length, "in.mp3"}, "", kept);
    ASSERT_EQ(real.status, 0) << real.err;
    for (std::size_t k : {std::size_t{0}, std::size_t{1}, pieces.size() / 2, pieces.size() / 2 + 1, pieces.size() - 2}) {
        SCOPED_TRACE(pieces[k].name);
        const DecodedSamples decoded = mpg123_samples(dir / pieces[k].name);
        ASSERT_TRUE(decoded.decoded);
        EXPECT_EQ(static_cast<long long>(decoded.samples.size()) / c.channels, pieces[k].s1 - pieces[k].s0 + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, FixedTime,
    testing::Values(FixedTimeCase{"mpeg2_mono.mp3", "0:00.010", 10, 22050, 1},
                    FixedTimeCase{"mpeg2_mono.mp3", "0.00.01", 10, 22050, 1},
                    FixedTimeCase{"cbr128_plain.mp3", "0:00.333", 333, 44100, 2},
                    FixedTimeCase{"vbr_xing.mp3", "0:01.257", 1257, 44100, 2},
                    FixedTimeCase{"mpeg25.mp3", "0:00.101", 101, 11025, 1}),
    [](const testing::TestParamInfo<FixedTimeCase>& info) { return std::to_string(info.index); });

}  // namespace
