// Member names as the index gives them, and the path inside the output tree each one gets.
#include <gtest/gtest.h>

#include <optional>
#include <string>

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

}  // namespace
