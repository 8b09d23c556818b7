// The CDDB file reader: track starts from the frame offsets, disc artist and title, track titles,
// year and genre, into a CD description.
#pragma once

#include <cstdio>

struct CdDescription;

inline constexpr int cddb_unusable = -1;

// Reads the CDDB file at path into cd: the n tracks with their starts (from the start of the first
// track) and titles (continuation lines joined), artist and album from the disc title, year and
// genre from the first EXTD line (a file without them leaves them as they were, so a query's
// genre stays); the texts are kept whole, as the file gives them. Data tracks are left out: the
// tracks behind one start that much earlier, as in a rip of the audio tracks alone. Returns
// n > 0, the number of tracks; 0 when the offset list was empty or every track was a data track;
// cddb_unusable when the file has no frame offset list, ends inside it, has an offset below the
// one before it, ends before the disc title and every track title were found, or a title line
// has no '='. A file that cannot be opened ends the
// run (status 1).
[[nodiscard]] int read_cddb_file(const char* path, CdDescription& cd);

// The same on a file that is already open, read from its current position.
[[nodiscard]] int read_cddb_stream(std::FILE* file, CdDescription& cd);
