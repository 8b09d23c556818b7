// Member names as the index gives them, the path inside the output tree each one gets, and what
// comes back when a member's folder or file cannot be made there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "support/files.h"
#include "wrap/member_output.h"

namespace {

// Each row pairs a raw member name with the path member_path has to return, or with nullopt when
// the name gets none. Leading slashes are dropped, while a double slash or a single dot in the
// middle stays as written. A ".." component refuses the name wherever it stands, and so does a
// last component that is empty or ".".
TEST(MemberPath, StaysInsideTheOutputTree)
{
    struct Case {
        const char* name;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"song.mp3", "song.mp3"},
        {"music/disc1/01.mp3", "music/disc1/01.mp3"},
        {"/etc/x", "etc/x"},
        {"///etc/x", "etc/x"},
        {"a/./b", "a/./b"},
        {"a//b", "a//b"},
        {"..x/y..", "..x/y.."},
        {"...", "..."},
        {".hidden", ".hidden"},
        {"../x", std::nullopt},
        {"a/../x", std::nullopt},
        {"a/..", std::nullopt},
        {"..", std::nullopt},
        {"/../x", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"a/", std::nullopt},
        {"a/.", std::nullopt},
        {".", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<std::string_view> path = member_path(c.name);
        EXPECT_EQ(path ? std::optional<std::string>(std::string(*path)) : std::nullopt, c.path) << c.name;
    }
}

// The first folder that cannot be made is named as shown, with its own errno; the folders
// before it stay made, and the run is the caller's to end.
TEST(MemberDirectories, NameTheFolderThatCannotBeMade)
{
    const TempDir out;
    std::filesystem::create_directory(out / "a");
    write_file(out / "a/file", "in the way");
    std::filesystem::create_directory_symlink(out.path(), out / "link");
    struct Case {
        std::string path;
        int result;
        std::string failed_directory;
        int system_error;
    };
    const std::string root = out.path().string();
    const Case cases[] = {
        {"new/deeper/x.mp3", member_directories_made, "", 0},
        {"a/file/x.mp3", member_directory_failed, root + "/a/file/", ENOTDIR},
        {"a/./file/y/x.mp3", member_directory_failed, root + "/a/./file/", ENOTDIR},
        {"link/x.mp3", member_directory_failed, root + "/link/", ELOOP},
        {"a\x1b[1m/x.mp3", member_directories_made, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const MemberDirectories made = make_member_directories(root.c_str(), c.path);
        EXPECT_EQ(made.result, c.result);
        EXPECT_EQ(made.failed_directory, c.failed_directory);
        EXPECT_EQ(made.system_error, c.system_error);
    }
    EXPECT_TRUE(std::filesystem::is_directory(out / "new/deeper"));
    EXPECT_TRUE(std::filesystem::is_directory(out / "a\x1b[1m"));

    const MemberDirectories missing_root = make_member_directories((out / "none").c_str(), "d/x.mp3");
    EXPECT_EQ(missing_root.result, member_directory_failed);
    EXPECT_EQ(missing_root.failed_directory, out / "none/d/");
    EXPECT_EQ(missing_root.system_error, ENOENT);
}

// A file that cannot be made comes back with the reason, and nothing is left in the folder.
TEST(MemberOutputOpen, SaysWhyTheFileCannotBeMade)
{
    const TempDir out;
    write_file(out / "input.mp3", "the input");
    std::filesystem::create_directory(out / "dir");
    struct stat input_status {};
    ASSERT_EQ(::stat((out / "input.mp3").c_str(), &input_status), 0);
    struct Case {
        const char* path;
        int result;
        int system_error;
    };
    const Case cases[] = {
        {"missing/x.mp3", member_output_not_opened, ENOENT},
        {"input.mp3/x.mp3", member_output_not_opened, ENOTDIR},
        {"input.mp3", member_output_is_input, 0},
        {"dir/x.mp3", member_output_opened, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        MemberOutput output;
        int system_error = 0;
        EXPECT_EQ(open_member_output(output, out.path().c_str(), c.path, input_status, system_error), c.result);
        EXPECT_EQ(system_error, c.system_error);
    }
    EXPECT_EQ(read_file(out / "input.mp3"), "the input");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), std::filesystem::directory_iterator()),
              2);
    EXPECT_TRUE(std::filesystem::is_empty(out / "dir")) << "an unfinished member is removed";
}

}  // namespace
