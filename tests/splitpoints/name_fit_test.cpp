// Name parts longer than a directory entry holds are shortened so the piece can be created,
// keeping what tells pieces apart and never cutting a UTF-8 character in two.
#include <gtest/gtest.h>

#include <string>

#include "splitpoints/output_name.h"

namespace {

std::string fitted(std::string name)
{
    return fit_name_components(name);
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether the bytes are well-formed UTF-8 throughout.
bool valid_utf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t size = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                          : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (size == 0 || i + size > text.size())
            return false;
        for (std::size_t k = 1; k < size; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += size;
    }
    return true;
}

TEST(NameFit, NamesThatFitAreUnchanged)
{
    for (const std::string& name : {std::string("Artist - 01 - Title.mp3"), std::string(251, 'a') + ".mp3",
                                    std::string("-"), std::string(""), std::string(255, 'd') + "/" + "piece.mp3"})
        EXPECT_EQ(fitted(name), name);
}

TEST(NameFit, CdNameKeepsTrackNumberAndExtension)
{
    const std::string title(254, 'T');
    const std::string one = fitted("Artist - 01 - " + title + ".mp3");
    const std::string two = fitted("Artist - 02 - " + title + ".mp3");
    EXPECT_EQ(one.size(), name_component_limit);
    EXPECT_EQ(one.rfind("Artist - 01 - TTT", 0), 0u);
    EXPECT_TRUE(ends_with(one, "TTTT.mp3"));
    EXPECT_NE(one, two);
}

TEST(NameFit, TitlesThatDifferLateStayApart)
{
    const std::string shared(240, 's');
    // Differing in the middle only, then at the very end only.
    EXPECT_NE(fitted(shared + "alpha" + std::string(60, 'z') + ".mp3"), fitted(shared + "omega" + std::string(60, 'z') + ".mp3"));
    EXPECT_NE(fitted(shared + std::string(60, 'z') + "1.mp3"), fitted(shared + std::string(60, 'z') + "2.mp3"));
    for (const std::string& name : {shared + "alpha" + std::string(60, 'z') + ".mp3", shared + std::string(600, 'q')})
        EXPECT_LE(fitted(name).size(), name_component_limit);
}

TEST(NameFit, DefaultNameKeepsItsTimeLabels)
{
    const std::string name = fitted(std::string(250, 'n') + "_012.30.50_015.00.mp3");
    EXPECT_LE(name.size(), name_component_limit);
    EXPECT_TRUE(ends_with(name, "_012.30.50_015.00.mp3")) << name;
    // The last '.' begins no extension when what follows is long: nothing is kept apart as one.
    const std::string bare = fitted(std::string(300, 'n') + ".labels_and_more");
    EXPECT_LE(bare.size(), name_component_limit);
    EXPECT_TRUE(ends_with(bare, ".labels_and_more")) << bare;
}

TEST(NameFit, NoCutInsideAUtf8Character)
{
    // Two-, three- and four-byte characters, shifted by up to three ASCII bytes so that every
    // alignment of the cuts is met.
    for (const std::string character : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb5"}) {
        for (std::size_t shift = 0; shift < 4; ++shift) {
            std::string title = "Artist - 01 - " + std::string(shift, 'a');
            while (title.size() < 400)
                title += character;
            const std::string name = fitted(title + ".mp3");
            EXPECT_LE(name.size(), name_component_limit) << shift;
            EXPECT_TRUE(valid_utf8(name)) << character.size() << " bytes, shift " << shift;
            EXPECT_TRUE(ends_with(name, character + ".mp3"));
        }
    }
    // Bytes that form no UTF-8 (Latin-1 titles) are cut where the room ends.
    const std::string latin = fitted("Artist - 01 - " + std::string(300, '\xe9') + ".mp3");
    EXPECT_EQ(latin.size(), name_component_limit);
}

TEST(NameFit, EveryPartOfAPathAndBothExtensionForms)
{
    const std::string long_part(300, 'p');
    const std::string name = fitted(long_part + "/" + long_part + ".mp3");
    const std::size_t slash = name.find('/');
    ASSERT_NE(slash, std::string::npos);
    EXPECT_LE(slash, name_component_limit);
    EXPECT_LE(name.size() - slash - 1, name_component_limit);

    std::string text = "Artist - 01 - " + std::string(254, 'T');
    EXPECT_EQ(add_output_extension(text, false).size(), name_component_limit);
    EXPECT_TRUE(ends_with(text, ".mp3"));
    char buffer[output_name_size] = {};
    std::string ogg = std::string(300, 'o');
    ogg.copy(buffer, ogg.size());
    EXPECT_EQ(std::string(add_output_extension(buffer, true)).size(), name_component_limit);
    EXPECT_TRUE(ends_with(buffer, ".ogg"));
}

}  // namespace
