// ID3v2 tags as taggers write them, made in the tests with TagLib: one that holds the frames that
// describe a whole album and the frames that belong to the whole input only, and the picture.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"

// The picture of album_tag: a PNG of a few KiB of noise that holds 0xFF 0x00 pairs (which
// unsynchronisation changes) but no MPEG sync word.
Bytes album_picture();

// The frames that belong to the whole recording, as album_tag holds them.
struct AlbumTexts {
    std::string album = "Ångström Sessions — Live";
    std::string album_artist = "The Ensemble Ünïcode";
    std::string year = "2003";
    std::string genre = "Jazz";
    std::string composer = "Ada Composer";
    std::string disc = "1/2";
    std::string copyright = "2003 Label";
    std::string publisher = "Publisher House";
    std::string comment = "ripped from the vinyl";
};

// An ID3v2 tag of the given major version (3 or 4) with the AlbumTexts frames and the picture,
// plus frames that must not reach a piece: a title, artist and track of the whole input, a length
// (TLEN), lyrics (USLT), an ISRC (TSRC), ReplayGain (TXXX), a private frame (PRIV), an encoder's
// gapless comment (COMM iTunSMPB).
Bytes album_tag(int version);

// The same frames (less the private and gapless ones) hand-made in the version 2.2 layout,
// which no current tagger writes but old files carry.
Bytes album_tag_v22();

// One frame of a hand-made tag: its ID and its body.
struct HandFrame {
    std::string id;
    Bytes body;
};

// A tag written byte by byte in the version 2.3 or 2.4 layout (frame sizes syncsafe in 2.4), with
// no padding, and with a footer (the header's flag and the "3DI" copy behind) when asked: the
// tags whose contents the program must not read as audio.
Bytes hand_made_tag(int version, const std::vector<HandFrame>& frames, bool footer = false);

// A private frame holding the given bytes, as players keep their own data (MPEG frames in the
// tests: a header search inside the tag finds a real stream).
HandFrame private_frame(const Bytes& data);

// A UTF-16 title whose byte order mark and first character read ff fe 00 d8, a header word.
HandFrame header_lookalike_title();
