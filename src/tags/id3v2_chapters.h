// The chapters an input's own ID3v2 tag holds (-c chapters): its CHAP frames, as its top-level
// CTOC frame names them, each with its start and title, and the tag's artist and album.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct TagChapter {
    std::string element_id;               // the chapter's name inside the tag, as its bytes
    std::uint32_t start_milliseconds = 0;  // as the frame gives it; its end time is not read
    std::string title;                    // its own TIT2, UTF-8; empty when it has none
};

struct TagChapters {
    bool tag_found = false;   // the bytes hold an ID3v2 tag the library reads
    std::string artist;       // the tag's TPE1, UTF-8
    std::string album;        // the tag's TALB, UTF-8
    // Ordered by start; chapters of one start keep the order the tag names them in.
    std::vector<TagChapter> chapters;
    std::size_t chapter_frames = 0;  // the tag's CHAP frames of distinct IDs, named by the CTOC or not
    bool chosen_by_contents = false;  // a top-level CTOC frame chose the chapters
};

// Reads the chapters of an ID3v2 tag (versions 2.3 and 2.4) given as its bytes from its header
// on. The chapters are the CHAP frames that the first top-level CTOC frame names as its children
// (a child named twice, or naming no CHAP frame, counts once or not at all), or every CHAP frame
// of the tag when it has no top-level CTOC frame; a CHAP frame whose element ID an earlier one
// has is left out. The CTOC order only chooses which: the result follows the start times.
// Bytes that hold no tag give tag_found false and no chapter.
[[nodiscard]] TagChapters read_tag_chapters(std::span<const unsigned char> tag_bytes);
