// The driver's side of a CD description (-c): what it shows of the description around the pieces
// of every input file. Reading the source is read_cd_source (mode_drivers.h).
#pragma once

struct RunContext;

// The four summary lines before the first piece of a file: the description's name (for -c
// chapters the input's, input_word), the track count, artist and album of run.cd (as names and
// ID3v1 tags take them, control bytes shown as '?'), then an empty line.
void print_cd_summary(const RunContext& run, const char* input_word);

// The note on the precision of CD-driven cuts, shown after the last piece when auto-adjust is off.
void print_cd_note_box();
