// Wrapped albums as users meet them: -w extracts the members byte for byte with their folders, -l
// lists them, a name with CATENIX or ALBW switches to extraction, and every damaged or hostile
// index ends the run with its status and nothing written where it must not be.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/wrapped_album.h"

namespace fs = std::filesystem;

namespace {

// The messages below are compared character for character, so a change to the program's wording
// has to be made here too. This line also serves as the cut point for after_banner.
const std::string warranty_line = "THIS SOFTWARE COMES WITH ABSOLUTELY NO WARRANTY! USE AT YOUR OWN RISK!\n";
const std::string crc_ok = "Check for file integrity: calculating CRC please wait... OK\n";
// There is no newline after the question. The typed answer goes to standard input and is not
// echoed, so the next message on standard error follows directly after "(y/n) ".
const std::string crc_bad = "Check for file integrity: calculating CRC please wait... BAD\n"
                            "WARNING: Bad CRC. File might be damaged. Continue anyway? (y/n) ";
const std::string success_line = "\n\nAll files have been splitted correctly. Visit catenix.example.org!\n";
const std::string damaged = "Error: file is damaged or not complete!\n";

// Drops everything up to and including the warranty line, so that the tests compare only what the
// run itself reports. When the line is absent the whole text comes back, and a failed comparison
// then shows all of it.
std::string after_banner(const std::string& err)
{
    const std::size_t at = err.find(warranty_line);
    return at == std::string::npos ? err : err.substr(at + warranty_line.size());
}

// The name is both the key in the setup's files and what the tests pass on the command line, so
// the two must be the same string.
RunSetup with_album(const std::string& bytes, const std::string& name = "album.mp3")
{
    return {.files = {{name, bytes}}};
}

// The member files a run left, without the inputs the setup placed.
std::map<std::string, std::string> written(const ProgramRun& run, const RunSetup& setup)
{
    // Works on a copy and removes by name, not by content. An input that a run overwrote would
    // therefore not show up here, and neither would a member extracted over a file the setup
    // placed; tests that care about those look at run.files directly.
    std::map<std::string, std::string> files = run.files;
    for (const auto& [name, content] : setup.files)
        files.erase(name);
    return files;
}

// The expected result of extracting the fixture album, keyed as ProgramRun keys its files. The
// prefix is joined as it stands, so a directory needs its own slash: "out/" gives
// "out/music/disc1/01.mp3".
std::map<std::string, std::string> fixture_files(const std::string& prefix = "")
{
    std::map<std::string, std::string> files;
    for (const AlbumMember& member : fixture_members()) {
        std::string path = member.name;
        // Fixture names carry backslashes between folders, while the extracted paths use '/'.
        // "music\disc1\01.mp3" is expected on disk as "music/disc1/01.mp3".
        for (char& c : path)
            if (c == '\\')
                c = '/';
        files[prefix + path] = member.bytes;
    }
    return files;
}

// The percentage counts members, not bytes, and is rounded down: 1 * 100 / 3 gives 33, 2 * 100 / 3
// gives 66 and the last gives 100. Each line starts with its newline, which is why success_line
// opens with one as well.
const std::string catenix_progress = "\n  33 % -> music/disc1/01.mp3... OK"
                                     "\n  66 % -> music/disc1/02.mp3... OK"
                                     "\n 100 % -> music/03 mono.mp3... OK";

TEST(WrapRun, CatenixMembersComeOutByteForByte)
{
    const RunSetup setup = with_album(make_catenix(fixture_members()));
    const ProgramRun run = run_program({"-w", "album.mp3"}, "", setup);
    EXPECT_EQ(run.status, 0) << run.err;
    // Whole text, not a fragment: this fixes the order of detection, CRC check, member count,
    // progress and success line, and any extra output fails the test.
    EXPECT_EQ(after_banner(run.err), "Detected file created with: Catenix v. 2.1\n" + crc_ok + "Total files: 3\n" +
                                         catenix_progress + success_line);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(written(run, setup), fixture_files());
}

TEST(WrapRun, OutputDirectoryHoldsTheFolders)
{
    const RunSetup setup = with_album(make_catenix(fixture_members()));
    const ProgramRun run = run_program({"-q", "-d", "out", "-w", "album.mp3"}, "", setup);
    EXPECT_EQ(run.status, 0) << run.err;
    // With -q the CRC line is gone, but the detection, count and progress lines remain. The
    // progress names include the directory given with -d.
    EXPECT_EQ(after_banner(run.err), "Detected file created with: Catenix v. 2.1\nTotal files: 3\n"
                                     "\n  33 % -> out/music/disc1/01.mp3... OK"
                                     "\n  66 % -> out/music/disc1/02.mp3... OK"
                                     "\n 100 % -> out/music/03 mono.mp3... OK" +
                                         success_line);
    EXPECT_EQ(written(run, setup), fixture_files("out/"));
}

TEST(WrapRun, ListingPrintsTheNamesAndMakesOnlyTheFolders)
{
    // The test owns the directory because it must still exist after the run: run.files holds files
    // with their content, so an empty folder can only be seen by looking at the disk.
    const TempDir work;
    RunSetup setup = with_album(make_catenix(fixture_members()));
    setup.work_dir = work.path().string();
    const ProgramRun run = run_program({"-l", "album.mp3"}, "", setup);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "\nmusic/disc1/01.mp3\nmusic/disc1/02.mp3\nmusic/03 mono.mp3\n\n");
    // Names go to standard output and messages to standard error, so a listing can be piped. The
    // CRC is checked for -l too, but there are no progress lines and no success line.
    EXPECT_EQ(after_banner(run.err), "Detected file created with: Catenix v. 2.1\n" + crc_ok + "Total files: 3\n");
    EXPECT_TRUE(written(run, setup).empty());
    EXPECT_TRUE(fs::is_directory(work / "music/disc1"));
}

TEST(WrapRun, AlbumWrapMembersComeOutByteForByte)
{
    std::vector<AlbumMember> members = fixture_members();
    // Flat names replace the fixture's folder names, so the expected map further down can use them
    // as they stand, without turning backslashes into slashes.
    members[0].name = "01 - Tone.mp3";
    members[1].name = "02 - Noise.mp3";
    members[2].name = "03 - Mono.mp3";
    const RunSetup setup = with_album(make_albumwrap(members));

    const ProgramRun run = run_program({"-w", "album.mp3"}, "", setup);
    EXPECT_EQ(run.status, 0) << run.err;
    // No CRC line is expected although the run is not quiet; in this file that check appears only
    // for Catenix albums.
    EXPECT_EQ(after_banner(run.err), "Detected file created with: AlbumWrap\nTotal files: 3\n"
                                     "\n  33 % -> 01 - Tone.mp3... OK"
                                     "\n  66 % -> 02 - Noise.mp3... OK"
                                     "\n 100 % -> 03 - Mono.mp3... OK" +
                                         success_line);
    const std::map<std::string, std::string> expected = {
        {members[0].name, members[0].bytes}, {members[1].name, members[1].bytes}, {members[2].name, members[2].bytes}};
    EXPECT_EQ(written(run, setup), expected);

    const ProgramRun listed = run_program({"-l", "album.mp3"}, "", setup);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "\n01 - Tone.mp3\n02 - Noise.mp3\n03 - Mono.mp3\n\n");
}

// The run gets ordinary split arguments and no -w. The result must equal that of -w, with the
// warning in front, which shows that the times 0.00 and EOF are dropped after the switch.
TEST(WrapRun, NameWithTheMarkerSwitchesToExtractionUnlessQuiet)
{
    const std::string warning = "\nWARNING: CATENIX or ALBW string found in filename. Switching to wrap mode...\n"
                                "\t Remove string if program gives errors or if you want standard mode.\n\n";
    // The mixed and lower case spellings show that the search in the name ignores case. Both
    // albums are Catenix ones, so the second name also shows that the format is taken from the
    // content and not from which marker the name holds.
    for (const char* name : {"MyCatenixAlbum.mp3", "live.albw.mp3"}) {
        SCOPED_TRACE(name);
        const RunSetup setup = with_album(make_catenix(fixture_members()), name);
        const ProgramRun run = run_program({name, "0.00", "EOF"}, "", setup);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(after_banner(run.err), warning + "Detected file created with: Catenix v. 2.1\n" + crc_ok +
                                             "Total files: 3\n" + catenix_progress + success_line);
        EXPECT_EQ(written(run, setup), fixture_files());
    }

    // Quiet: the name means nothing and the file is cut as an MP3 stream.
    const RunSetup setup = with_album(read_file(fixture("cbr128_plain.mp3")), "MyCatenixAlbum.mp3");
    // The input here has to be a plain MP3 file, since the run really splits it. The output name
    // built from the two times proves that the standard mode ran.
    const ProgramRun quiet = run_program({"-q", "MyCatenixAlbum.mp3", "0.00", "EOF"}, "", setup);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(after_banner(quiet.err).find("WARNING"), std::string::npos) << quiet.err;
    EXPECT_EQ(written(quiet, setup).count("MyCatenixAlbum_0.00_EOF.mp3"), 1u);
}

TEST(WrapRun, BadCrcAsksAndOnlyALowerCaseYGoesOn)
{
    CatenixLayout layout;
    // Overrides the stored CRC with one that does not match the members; the members themselves
    // stay intact, so going on after the question must still give perfect files.
    layout.crc = 0x12345678;
    const RunSetup setup = with_album(make_catenix(fixture_members(), layout));
    struct Answer {
        const char* typed;
        bool goes_on;
    };
    // Only the first character decides, so "yes" counts as y. An empty line and the end of input,
    // which is the last case, both count as a refusal, so a run without a terminal aborts instead
    // of waiting.
    for (const Answer answer : {Answer{"y\n", true}, Answer{"yes\n", true}, Answer{"Y\n", false},
                                Answer{"n\n", false}, Answer{"\n", false}, Answer{"", false}}) {
        SCOPED_TRACE(answer.typed);
        const ProgramRun run = run_program({"-w", "album.mp3"}, answer.typed, setup);
        const std::string err = after_banner(run.err);
        const std::string asked = "Detected file created with: Catenix v. 2.1\n" + crc_bad;
        if (answer.goes_on) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(err, asked + "Total files: 3\n" + catenix_progress + success_line);
            EXPECT_EQ(written(run, setup), fixture_files());
        } else {
            // The refusal has its own status, 125, apart from the 133 used for damage found during
            // extraction. It comes before the member count is printed and before a file is
            // written.
            EXPECT_EQ(run.status, 125) << run.err;
            EXPECT_EQ(err, asked + "Error: Aborted.\n");
            EXPECT_TRUE(written(run, setup).empty());
        }
    }
    // Quiet mode reads the stored CRC and does not check it.
    const ProgramRun quiet = run_program({"-q", "-w", "album.mp3"}, "", setup);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(written(quiet, setup), fixture_files());
}

// Even without -q no CRC line may appear, because this index carries none to compare with. Both
// ID3 tags are left out as well, so the album is also found without a tag in front of it.
TEST(WrapRun, IndexVersionZeroHasNoCrc)
{
    CatenixLayout layout;
    layout.index_version = 0;
    layout.id3v2 = false;
    layout.id3v1 = false;
    const RunSetup setup = with_album(make_catenix(fixture_members(), layout));
    const ProgramRun run = run_program({"-w", "album.mp3"}, "", setup);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(after_banner(run.err),
              "Detected file created with: Catenix v. 2.1\nTotal files: 3\n" + catenix_progress + success_line);
    EXPECT_EQ(written(run, setup), fixture_files());
}

TEST(WrapRun, TwoInputsEachGetTheirNameAndSuccessLines)
{
    // Neither name ends in .mp3, so the run also shows that wrap mode does not depend on the
    // extension.
    RunSetup setup = with_album(make_catenix({{"a.mp3", read_file(fixture("one_frame.mp3"))}}), "a.wrap");
    setup.files["b.wrap"] = make_catenix({{"b.mp3", read_file(fixture("two_frames.mp3"))}});
    const ProgramRun run = run_program({"-q", "-w", "a.wrap", "b.wrap"}, "", setup);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string one = "Detected file created with: Catenix v. 2.1\nTotal files: 1\n";
    // The line with the input's name appears only when there are several inputs; the tests with
    // one input expect none. Each input starts its own count, so both single members show 100 %.
    EXPECT_EQ(after_banner(run.err), "a.wrap:\n" + one + "\n 100 % -> a.mp3... OK" + success_line + "b.wrap:\n" +
                                         one + "\n 100 % -> b.mp3... OK" + success_line);
    EXPECT_EQ(written(run, setup).size(), 2u);
}

// One damaged album and how its run must end. Only the tail of standard error is given, so a case
// states just as much of the earlier output as it wants to pin down.
struct FailureCase {
    const char* what;
    std::string album;
    std::vector<std::string> options;
    int status;
    std::string err_end;                        // the end of standard error
    std::map<std::string, std::string> files;  // what must be on disk besides the input
};

// Keeps the first size bytes, counted from the start of the file. Positions inside the index must
// therefore have the marker's offset added.
std::string cut(const std::string& bytes, std::size_t size)
{
    return bytes.substr(0, size);
}

// Members of filler bytes; AlbumWrap ones are large enough that the Catenix marker search ends
// inside the file, as it does on real albums.
std::vector<AlbumMember> named(std::vector<std::string> names, std::size_t size = 100)
{
    // Member i has size + i bytes of the letter 'a' + i, so no two share length or content and a
    // mix-up shows. named({"a", "b"})[1] is 101 bytes of 'b', whatever names follow it, which lets
    // the expectations rebuild single members.
    std::vector<AlbumMember> members;
    for (std::size_t i = 0; i < names.size(); ++i)
        members.push_back({names[i], std::string(size + i, static_cast<char>('a' + i))});
    return members;
}

std::string albumwrap_of(std::vector<std::string> names, const AlbumWrapLayout& layout)
{
    // The first member has 20000 bytes and each later one a byte more than the one before.
    return make_albumwrap(named(std::move(names), 20000), layout);
}

std::vector<FailureCase> failure_cases()
{
    const std::string catenix = make_catenix(fixture_members());
    const std::size_t marker = catenix_marker_offset();
    CatenixLayout empty;
    empty.count = 0;
    CatenixLayout newer;
    newer.index_version = 2;
    AlbumWrapLayout no_bracket;
    no_bracket.entries = {{std::string(40, '1'), ""}};
    AlbumWrapLayout long_start;
    long_start.entries = {{"", std::string(400, '9')}};
    AlbumWrapLayout huge_length;
    huge_length.entries = {{std::string(30, '9'), ""}};
    AlbumWrapLayout long_count;
    long_count.count = std::string(400, '9');
    AlbumWrapLayout zero_count;
    zero_count.count = "0";
    AlbumWrapLayout negative_count;
    negative_count.count = "-3";
    // Below what an int holds: these once wrapped round to 1 and to 1294967296 members.
    AlbumWrapLayout negative_count_of_one;
    negative_count_of_one.count = "-4294967295";
    AlbumWrapLayout large_negative_count;
    large_negative_count.count = "-3000000000";
    // The whole index is read, and every name checked, before the first member is written.
    const std::string refused_third = "\n  60 % -> ../c... FAILED\n";
    return {
        {"not wrapped", read_file(fixture("cbr128_plain.mp3")), {"-w"}, 102,
         "Error: file is not wrapped or might be damaged! Try -e option.\n", {}},
        {"cut before the member count", cut(catenix, marker + 7), {"-w"}, 102,
         "Catenix v. 2.1\nError: file is not wrapped or might be damaged! Try -e option.\n", {}},
        {"cut inside the first name", cut(catenix, marker + 12 + 4 + 5), {"-q", "-w"}, 133,
         "Total files: 3\n\n" + damaged, {}},
        {"cut inside the second name", cut(catenix, marker + 16 + 19 + 4 + 3), {"-q", "-w"}, 133,
         "Total files: 3\n\n" + damaged, {}},
        {"cut inside the last member", cut(catenix, catenix.size() - 1000), {"-q", "-w"}, 133,
         "\n  66 % -> music/disc1/02.mp3... OK\n 100 % -> music/03 mono.mp3... FAILED\n" + damaged,
         {{"music/disc1/01.mp3", fixture_members()[0].bytes}, {"music/disc1/02.mp3", fixture_members()[1].bytes}}},
        {"member count 0", make_catenix(fixture_members(), empty), {"-w"}, 136,
         "Error: 0 file to wrap or bad wrap index!\n", {}},
        {"index version 2", make_catenix(fixture_members(), newer), {"-w"}, 135,
         "Catenix v. 2.1\nError: this version of segmora is too old for this catenix file!\n"
         "Download the latest release at segmora.example.org\n",
         {}},
        {"AlbumWrap count 0", albumwrap_of({"a"}, zero_count), {"-w"}, 136,
         "Error: 0 file to wrap or bad wrap index!\n", {}},
        {"AlbumWrap count of 400 digits", albumwrap_of({"a"}, long_count), {"-w"}, 136,
         "Error: 0 file to wrap or bad wrap index!\n", {}},
        {"AlbumWrap count below 0", albumwrap_of({"a"}, negative_count), {"-w"}, 136,
         "Error: 0 file to wrap or bad wrap index!\n", {}},
        {"AlbumWrap count of -4294967295", albumwrap_of({"a"}, negative_count_of_one), {"-w"}, 136,
         "Error: 0 file to wrap or bad wrap index!\n", {}},
        {"AlbumWrap count of -3000000000", albumwrap_of({"a"}, large_negative_count), {"-w"}, 136,
         "Error: 0 file to wrap or bad wrap index!\n", {}},
        {"AlbumWrap length without '['", albumwrap_of({"a", "b"}, no_bracket), {"-w"}, 133,
         "Total files: 2\n\n" + damaged, {}},
        {"AlbumWrap start of 400 digits", albumwrap_of({"a", "b"}, long_start), {"-w"}, 133,
         "Total files: 2\n\n" + damaged, {}},
        {"AlbumWrap length beyond any file offset", albumwrap_of({"a", "b"}, huge_length), {"-w"}, 133,
         "Total files: 2\n\n" + damaged, {}},
        {"the third of five refused: none is written", make_catenix(named({"a", "b", "../c", "d", "e"})),
         {"-w"}, 133,
         refused_third + "Error: member 3 of the album cannot be extracted: its name leads outside the output folder "
                         "(a \"..\" part).\n",
         {}},
        {"two members of one name: none is written", make_catenix(named({"a", "b", "a"})), {"-w"}, 1,
         "Error: pieces 1 and 3 would both be written to a\n", {}},
    };
}

TEST(WrapRun, DamagedIndexesEndWithTheirStatus)
{
    for (const FailureCase& failure : failure_cases()) {
        SCOPED_TRACE(failure.what);
        const RunSetup setup = with_album(failure.album);
        std::vector<std::string> args = failure.options;
        args.push_back("album.mp3");
        const ProgramRun run = run_program(args, "", setup);
        EXPECT_EQ(run.status, failure.status) << run.err;
        const std::string err = after_banner(run.err);
        // The size test must come first: with a shorter err the unsigned subtraction would wrap
        // round, and compare would throw instead of reporting a mismatch.
        EXPECT_TRUE(err.size() >= failure.err_end.size() &&
                    err.compare(err.size() - failure.err_end.size(), std::string::npos, failure.err_end) == 0)
            << err;
        // An exact comparison, so a file that should not have been written fails the case just as
        // a missing one does.
        EXPECT_EQ(written(run, setup), failure.files);
        EXPECT_FALSE(run.timed_out);
    }
}

// Member names come from the file: none may put a file outside the output tree, cut it at 511
// characters, or write over the input.
TEST(WrapRun, HostileNamesStayInsideTheOutputTree)
{
    const std::string bytes(300, 'x');
    struct NameCase {
        const char* what;
        std::string name;
        std::vector<std::string> options;
        int status;
        std::map<std::string, std::string> files;
        std::string message = damaged;  // how a refusal (133) ends
    };
    const std::string long_name(480, 'n');
    const std::string outside = "FAILED\nError: member 1 of the album cannot be extracted: its name leads outside the "
                                "output folder (a \"..\" part).\n";
    const std::string no_file = "FAILED\nError: member 1 of the album cannot be extracted: its name names no file.\n";
    const std::string too_long =
        "FAILED\nError: member 1 of the album cannot be extracted: its path is longer than 511 characters.\n";
    const NameCase cases[] = {
        {"leading '/' removed", "//etc\\x", {}, 0, {{"etc/x", bytes}}},
        {"'.' and empty parts stay in place", "a/.//b", {}, 0, {{"a/b", bytes}}},
        {"'..' refused", "..\\x", {}, 133, {}, outside},
        {"'..' deeper down refused", "a/b/../../../x", {}, 133, {}, outside},
        {"only slashes", "///", {}, 133, {}, no_file},
        {"empty", "", {}, 133, {}, no_file},
        {"a folder, no file", "a/", {}, 133, {}, no_file},
        {"ends in '.'", "a/.", {}, 133, {}, no_file},
        {"511 bytes", std::string(255, 'd') + "/" + std::string(255, 'f'), {}, 0,
         {{std::string(255, 'd') + "/" + std::string(255, 'f'), bytes}}},
        {"512 bytes", std::string(512, 'n'), {}, 133, {}},  // the index itself cannot hold it
        {"over 511 with -d in front", long_name, {"-d", std::string(40, 'o')}, 133, {}, too_long},
        {"the input itself", "album.mp3", {}, 133, {}},
        {"the input through its folder", "./album.mp3", {}, 133, {}},
    };
    for (const NameCase& name_case : cases) {
        SCOPED_TRACE(name_case.what);
        const std::string album = make_catenix({{name_case.name, bytes}});
        const RunSetup setup = with_album(album);
        std::vector<std::string> args = name_case.options;
        args.insert(args.end(), {"-q", "-w", "album.mp3"});
        const ProgramRun run = run_program(args, "", setup);
        EXPECT_EQ(run.status, name_case.status) << run.err;
        EXPECT_EQ(written(run, setup), name_case.files);
        EXPECT_EQ(run.files.at("album.mp3"), album) << "the input is never written";
        if (name_case.status == 133) {
            EXPECT_TRUE(run.err.ends_with(name_case.message)) << run.err;
        }
    }
}

// Names and version characters come from the file: their control bytes reach the terminal as
// '?', in the listing, the extraction lines and the messages of a failed folder; the member's
// file takes the name as shown.
TEST(WrapRun, ControlBytesOfTheIndexAreShownAsQuestionMarks)
{
    const std::string bytes(300, 'x');
    CatenixLayout escape_version;
    escape_version.major = '\x1b';
    const std::string album = make_catenix({{"a\x1b[2Jb\rc.mp3", bytes}}, escape_version);

    const ProgramRun listed = run_program({"-l", "album.mp3"}, "", with_album(album));
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "\na?[2Jb?c.mp3\n\n");
    EXPECT_NE(listed.err.find("Catenix v. ?.1\n"), std::string::npos) << listed.err;

    const ProgramRun extracted = run_program({"-w", "album.mp3"}, "y\n", with_album(album));
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_NE(extracted.err.find("\n 100 % -> a?[2Jb?c.mp3... OK"), std::string::npos) << extracted.err;
    EXPECT_EQ(extracted.err.find('\x1b'), std::string::npos) << extracted.err;
    EXPECT_EQ(extracted.err.find('\r'), std::string::npos) << extracted.err;
    EXPECT_EQ(extracted.files.count("a?[2Jb?c.mp3"), 1u) << "the member's file takes the name as shown";

    // A folder that cannot be made: the system's message names it with the same '?'.
    RunSetup blocked = with_album(make_catenix({{"d\x1b[1m/x.mp3", bytes}}));
    blocked.files["d?[1m"] = "a file in the folder's place";
    const ProgramRun failed = run_program({"-q", "-w", "album.mp3"}, "", blocked);
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_NE(failed.err.find("d?[1m/: Not a directory\n"), std::string::npos) << failed.err;
    EXPECT_EQ(failed.err.find('\x1b'), std::string::npos) << failed.err;

    // The C1 controls: CSI as a UTF-8 code point (C2 9B), and as the raw byte of a name that is
    // not UTF-8 (an 8-bit terminal reads 0x9b as CSI); other bytes of such a name stay.
    const struct {
        std::string name;
        std::string shown;
    } c1_cases[] = {
        {"a\xc2\x9b" "2Jb.mp3", "a?2Jb.mp3"},
        {"Caf\xe9\x9b" "2J.mp3", "Caf\xe9?2J.mp3"},
        {"Caf\xc3\xa9.mp3", "Caf\xc3\xa9.mp3"},
    };
    for (const auto& c : c1_cases) {
        SCOPED_TRACE(c.shown);
        const std::string c1_album = make_catenix({{c.name, bytes}});
        const ProgramRun c1_listed = run_program({"-l", "album.mp3"}, "", with_album(c1_album));
        EXPECT_EQ(c1_listed.out, "\n" + c.shown + "\n\n");
        const ProgramRun c1_extracted = run_program({"-q", "-w", "album.mp3"}, "", with_album(c1_album));
        EXPECT_EQ(c1_extracted.status, 0) << c1_extracted.err;
        EXPECT_EQ(c1_extracted.files.count(c.shown), 1u) << c1_extracted.err;
        EXPECT_EQ(c1_extracted.err.find('\x9b'), std::string::npos) << c1_extracted.err;
    }
}

TEST(WrapRun, OffsetsOutsideTheFileWriteNothing)
{
    // Index version 0 has no CRC, so the changed bytes raise no question, and without a tag in
    // front the marker is at byte 0, so offsets from the marker are also indexes into the string.
    const CatenixLayout bare{.index_version = 0, .id3v2 = false, .id3v1 = false};
    // Offsets from the marker: start word at 8, "a" at 12, its end at 14, "b" at 18, its end at 20.
    std::string beyond = make_catenix({{"a", std::string(100, 'a')}}, bare);
    // Offsets are stored with the highest byte first, so 0x7F here moves the end of "a" to more
    // than 2 billion, far past the end of this small file.
    beyond[14] = '\x7F';
    std::string backwards = make_catenix({{"a", std::string(100, 'a')}, {"b", std::string(100, 'b')}}, bare);
    // Clearing the lowest byte is enough because the album is under 256 bytes long and the three
    // higher bytes are already 0.
    backwards[23] = '\0';  // "b" ends at offset 0, before it starts
    const std::map<std::string, std::string> nothing;
    const std::map<std::string, std::string> only_a = {{"a", std::string(100, 'a')}};
    for (const auto& [album, files] : {std::pair{beyond, nothing}, std::pair{backwards, only_a}}) {
        const RunSetup setup = with_album(album);
        const ProgramRun run = run_program({"-w", "album.mp3"}, "", setup);
        EXPECT_EQ(run.status, 133) << run.err;
        EXPECT_TRUE(run.err.ends_with("FAILED\n" + damaged)) << run.err;
        EXPECT_EQ(written(run, setup), files);
    }
}

// Symbolic links already in the output tree are never followed out of it: with -w a folder link
// and a file link both refuse the album before its first member, naming the member; -l says the
// system's error; nothing outside changes.
TEST(WrapRun, SymbolicLinksInTheOutputTreeAreNotFollowed)
{
    const TempDir root;
    const std::string work = root / "work";
    const std::string outside = root / "outside";
    fs::create_directories(work);
    fs::create_directories(outside);
    write_file(outside + "/victim.mp3", "keep");
    fs::create_directory_symlink(outside, work + "/music");
    fs::create_symlink(outside + "/victim.mp3", work + "/song.mp3");
    fs::create_directories(work + "/out");
    fs::create_directory_symlink(outside, work + "/out/music");

    struct LinkCase {
        std::vector<std::string> args;
        std::string name;
        std::string err_end;
    };
    const LinkCase cases[] = {
        {{"-w"}, "music\\victim.mp3", "Error: member 1 would be written through a symbolic link: music/victim.mp3\n"},
        {{"-l"}, "music\\victim.mp3", "music/: Too many levels of symbolic links\n"},
        {{"-d", "out", "-w"},
         "music\\victim.mp3",
         "Error: member 1 would be written through a symbolic link: out/music/victim.mp3\n"},
        {{"-w"}, "song.mp3", "Error: member 1 would be written through a symbolic link: song.mp3\n"},
    };
    for (const LinkCase& link : cases) {
        SCOPED_TRACE(link.name);
        RunSetup setup = with_album(make_catenix({{link.name, std::string(300, 'x')}}));
        setup.work_dir = work;
        std::vector<std::string> args = link.args;
        args.insert(args.end(), {"-q", "album.mp3"});
        const ProgramRun run = run_program(args, "", setup);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(run.err.ends_with(link.err_end)) << run.err;
        EXPECT_EQ(read_file(outside + "/victim.mp3"), "keep");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
        // A dry run stops there too, with the same reason and status.
        if (link.args.back() == "-w") {
            args.insert(args.begin(), "-P");
            const ProgramRun dry = run_program(args, "", setup);
            EXPECT_EQ(dry.status, 1) << dry.err;
            EXPECT_TRUE(dry.err.ends_with(link.err_end.substr(link.err_end.front() == '\n' ? 1 : 0))) << dry.err;
            EXPECT_EQ(dry.out, "") << "no member is promised";
        }
    }
}

// Neither another name of the input nor a FIFO in the way may cost the input or hang the run.
TEST(WrapRun, HardLinkToTheInputAndAFifoInTheWay)
{
    const TempDir work;
    const std::string album = make_catenix({{"other name.mp3", std::string(300, 'x')}});
    const std::string fifo_album = make_catenix({{"pipe.mp3", std::string(300, 'x')}});
    write_file(work / "album.mp3", album);
    write_file(work / "fifo album.mp3", fifo_album);
    ASSERT_EQ(::link((work / "album.mp3").c_str(), (work / "other name.mp3").c_str()), 0);
    ASSERT_EQ(::mkfifo((work / "pipe.mp3").c_str(), 0644), 0);
    RunSetup setup;
    setup.work_dir = work.path().string();

    const ProgramRun linked = run_program({"-q", "-w", "album.mp3"}, "", setup);
    EXPECT_EQ(linked.status, 133) << linked.err;
    EXPECT_TRUE(linked.err.ends_with("other name.mp3... FAILED\n" + damaged)) << linked.err;
    EXPECT_EQ(read_file(work / "album.mp3"), album);
    const ProgramRun dry = run_program({"-P", "-q", "-w", "album.mp3"}, "", setup);
    EXPECT_EQ(dry.status, 133) << dry.err;
    EXPECT_TRUE(dry.err.ends_with(damaged)) << dry.err;
    EXPECT_EQ(dry.out, "");

    const ProgramRun piped = run_program({"-q", "-w", "fifo album.mp3"}, "", setup);
    EXPECT_FALSE(piped.timed_out);
    EXPECT_EQ(piped.status, 1) << piped.err;
    EXPECT_TRUE(piped.err.ends_with("\npipe.mp3: No such device or address\n")) << piped.err;
}

TEST(WrapRun, ExistingFoldersAndFilesAreUsed)
{
    RunSetup setup = with_album(make_catenix(fixture_members()));
    setup.files["music/disc1/01.mp3"] = "an older copy, longer than nothing";
    const ProgramRun run = run_program({"-q", "-w", "album.mp3"}, "", setup);
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> expected = fixture_files();
    std::map<std::string, std::string> files = run.files;
    // written() would not do here: the older copy is one of the setup's files, so it would drop
    // the very member whose replacement is being checked. Only the album is removed.
    files.erase("album.mp3");
    EXPECT_EQ(files, expected);
}

}  // namespace
