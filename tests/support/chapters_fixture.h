// MP3 files with chapters in their ID3v2 tag (CHAP frames, a CTOC frame), written by mutagen as
// podcast and audiobook tools write them, so that the program's reader is judged by another's
// writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ChapterToWrite {
    std::string element_id;
    std::uint32_t start_ms = 0;
    std::uint32_t end_ms = 0;
    std::string title;    // its TIT2 sub-frame, UTF-8; empty: none
    std::string picture;  // the bytes of its APIC sub-frame (a front cover); empty: none
};

struct ChapteredTag {
    int version = 3;  // ID3v2.3 or 2.4
    std::string artist;  // TPE1; empty: none
    std::string album;   // TALB; empty: none
    // The CHAP frames. mutagen stores frames of one kind by their size and then their key, so the
    // order here is not the order in the file; chapter_storage_order tells that.
    std::vector<ChapterToWrite> chapters;
    // The children of a top-level CTOC frame; none: the tag has no CTOC frame.
    std::optional<std::vector<std::string>> toc;
    std::string album_picture;         // an APIC frame of the whole tag; empty: none
    std::size_t large_picture_size = 0;  // a second one of this many zero bytes; 0: none
};

// The MP3 bytes with their leading ID3v2 tag (if any) replaced by the described one, made by
// mutagen; empty, with the test failed, when mutagen cannot be run. Call mutagen_available() first.
std::string with_chapters(const std::string& mp3, const ChapteredTag& tag);

// The element IDs of the file's CHAP frames in the order the file stores them.
std::vector<std::string> chapter_storage_order(const std::string& file);

// A small PNG-like picture of the given seed: distinct bytes for each seed.
std::string chapter_picture(int seed);
