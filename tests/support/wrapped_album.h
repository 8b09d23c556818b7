// Wrapped albums made the way the wrapping tools lay them out, for the tests of the index reader
// and of the -w and -l runs.
//
// Catenix, as its files usually are: an ID3v2 tag, the index (version 1 with its CRC-32, names
// with '\' between the parts), the members end to end, and an ID3v1 tag for the whole album.
// AlbumWrap: its index inside a leading ID3v2 tag, then the members; the last one runs to the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AlbumMember {
    std::string name;   // as stored in the index
    std::string bytes;  // the member file
};

struct CatenixLayout {
    char major = '2';
    char minor = '1';
    int index_version = 1;
    std::optional<int> count{};         // the count byte; default: the number of members
    bool id3v2 = true;                  // an ID3v2 tag in front of the index
    bool id3v1 = true;                  // an ID3v1 tag at the very end, outside the CRC
    std::optional<std::uint32_t> crc{}; // the stored CRC; default: the right one
};

// Returns the bytes of a Catenix file holding the members in order.
std::string make_catenix(const std::vector<AlbumMember>& members, const CatenixLayout& layout = {});

// Returns the offset of the "W" of the marker in a file made by make_catenix.
std::size_t catenix_marker_offset(const CatenixLayout& layout = {});

struct AlbumWrapEntry {
    std::string length;  // the length field text; default: the member's size
    std::string start;   // entry 0's start field text; default: where the first member begins
};

struct AlbumWrapLayout {
    std::optional<std::string> count{};     // the count text before its blank; default: the number
    std::vector<AlbumWrapEntry> entries{};  // per member; missing or empty fields get the defaults
};

// Returns the bytes of an AlbumWrap file holding the members in order.
std::string make_albumwrap(const std::vector<AlbumMember>& members, const AlbumWrapLayout& layout = {});

// Writes n bytes / 10000 as AlbumWrap does: "45.6789" for 456789.
std::string albumwrap_size(std::int64_t bytes);

// The three real MP3 fixtures used as members, with Catenix names under two folders.
std::vector<AlbumMember> fixture_members();
