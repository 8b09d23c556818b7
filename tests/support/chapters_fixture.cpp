/*
 * Puts a described chapter tag in front of MP3 bytes with mutagen and reads back the order the
 * chapters were stored in. with_chapters turns the description into JSON, writes it and the MP3 to
 * a temporary folder and runs the embedded Python script, which replaces the ID3v2 tag in place.
 * chapter_storage_order then walks the frames of such a result without mutagen. Picture bytes
 * cross the JSON in hex, since a JSON string cannot hold raw bytes.
 */
#include "support/chapters_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/files.h"
#include "support/judges.h"

namespace {

// Reads the JSON description (argv[1]) and writes its tag in front of the audio of argv[2].
constexpr char writer_script[] = R"(
import sys, json
from mutagen.id3 import ID3, CHAP, CTOC, TIT2, TPE1, TALB, APIC, CTOCFlags, ID3NoHeaderError, delete
wanted = json.load(open(sys.argv[1], encoding="utf-8"))
path = sys.argv[2]
delete(path, delete_v1=False, delete_v2=True)
tag = ID3()
if wanted["artist"]:
    tag.add(TPE1(encoding=3, text=[wanted["artist"]]))
if wanted["album"]:
    tag.add(TALB(encoding=3, text=[wanted["album"]]))
for c in wanted["chapters"]:
    subs = []
    if c["title"]:
        subs.append(TIT2(encoding=3, text=[c["title"]]))
    if c["picture"]:
        subs.append(APIC(encoding=3, mime="image/png", type=3, desc="chapter", data=bytes.fromhex(c["picture"])))
    tag.add(CHAP(element_id=c["id"], start_time=c["start"], end_time=c["end"],
                 start_offset=0xFFFFFFFF, end_offset=0xFFFFFFFF, sub_frames=subs))
if wanted["toc"] is not None:
    tag.add(CTOC(element_id="toc", flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED,
                 child_element_ids=wanted["toc"], sub_frames=[TIT2(encoding=3, text=["Contents"])]))
if wanted["album_picture"]:
    tag.add(APIC(encoding=3, mime="image/png", type=3, desc="cover", data=bytes.fromhex(wanted["album_picture"])))
if wanted["large"]:
    tag.add(APIC(encoding=0, mime="image/png", type=0, desc="large", data=bytes(wanted["large"])))
tag.save(path, v2_version=wanted["version"])
)";

std::string json_text(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// Empty texts go out as "", which the script takes as absent. A missing toc has to be null
// instead: the script compares it with None, so an empty list still makes a CTOC frame, one
// without children.
std::string description_json(const ChapteredTag& tag)
{
    std::string json = "{\"version\": " + std::to_string(tag.version) + ", \"artist\": " + json_text(tag.artist) +
                       ", \"album\": " + json_text(tag.album) + ", \"chapters\": [";
    for (std::size_t k = 0; k < tag.chapters.size(); ++k) {
        const ChapterToWrite& c = tag.chapters[k];
        json += (k > 0 ? ", " : "") + std::string("{\"id\": ") + json_text(c.element_id) +
                ", \"start\": " + std::to_string(c.start_ms) + ", \"end\": " + std::to_string(c.end_ms) +
                ", \"title\": " + json_text(c.title) + ", \"picture\": " + json_text(hex(c.picture)) + "}";
    }
    json += "], \"toc\": ";
    if (tag.toc) {
        json += "[";
        for (std::size_t k = 0; k < tag.toc->size(); ++k)
            json += (k > 0 ? ", " : "") + json_text((*tag.toc)[k]);
        json += "]";
    } else {
        json += "null";
    }
    json += ", \"album_picture\": " + json_text(hex(tag.album_picture)) +
            ", \"large\": " + std::to_string(tag.large_picture_size) + "}";
    return json;
}

// A single quote in the text closes the quoting, adds an escaped quote and opens it again: a'b
// becomes 'a'\''b'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::string with_chapters(const std::string& mp3, const ChapteredTag& tag)
{
    // Has to live until the result is read, because its destructor deletes both files.
    TempDir dir;
    write_file(dir / "wanted.json", description_json(tag));
    write_file(dir / "in.mp3", mp3);
    const std::string command = mutagen_python() + " -c " + quoted(writer_script) + " " + quoted(dir / "wanted.json") +
                                " " + quoted(dir / "in.mp3");
    // The empty name is tested first, so no command without an interpreter reaches the shell.
    if (mutagen_python().empty() || std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "mutagen could not write the chapters";
        return {};
    }
    return read_file(dir / "in.mp3");
}

std::vector<std::string> chapter_storage_order(const std::string& file)
{
    std::vector<std::string> order;
    if (file.size() < 10 || file.compare(0, 3, "ID3") != 0)
        return order;
    const int version = static_cast<unsigned char>(file[3]);
    std::size_t size = 0;
    // The tag size has seven bits in each of four bytes: 00 00 02 01 gives 2 * 128 + 1 = 257. It
    // leaves out the ten header bytes.
    for (int i = 6; i < 10; ++i)
        size = size * 128 + static_cast<unsigned char>(file[static_cast<std::size_t>(i)]);
    const std::size_t end = std::min(file.size(), 10 + size);
    std::size_t at = 10;
    // A zero byte in place of a frame ID is padding and ends the walk.
    while (at + 10 <= end && file[at] != '\0') {
        std::size_t frame = 0;
        // Size bytes count seven bits in 2.4 and eight in 2.3, so 00 00 01 00 means 128 or 256.
        for (int i = 4; i < 8; ++i)
            frame = frame * (version == 4 ? 128 : 256) + static_cast<unsigned char>(file[at + static_cast<std::size_t>(i)]);
        // The body of a CHAP frame starts with its null-terminated element ID, so the C string
        // ends where the ID does.
        if (file.compare(at, 4, "CHAP") == 0)
            order.emplace_back(file.c_str() + at + 10);
        at += 10 + frame;
    }
    return order;
}

// The PNG signature and 300 computed bytes: seed 0 gives 0, 37, 74 and so on, seed 1 gives 101,
// 138, 175.
std::string chapter_picture(int seed)
{
    std::string picture = "\x89PNG\r\n\x1a\n";
    for (int k = 0; k < 300; ++k)
        picture += static_cast<char>((k * 37 + seed * 101) % 251);
    return picture;
}
