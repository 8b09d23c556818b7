// The driver's side of a CD description (-c): what it shows of the description around the pieces
// of every input file. Reading the source is read_cd_source (mode_drivers.h).
#pragma once

struct CdDescription;
struct RunContext;
struct SplitState;

enum class CdSourceKind { cue_sheet, cddb_file };

// Copies the description into the split state's fields as the readers used to leave them: the
// same widths and clean-up for each kind of source, splitpoints with the end marker behind the
// last track, and track_performers[0] the album as @b names it.
void fill_state_from_description(const CdDescription& cd, CdSourceKind kind, SplitState& state);

// The four summary lines before the first piece of a file: the description's name, the track
// count, artist and album (of run.cd, as the state holds them, control bytes shown as '?'), then
// an empty line. The state is not read.
void print_cd_summary(const RunContext& run, const SplitState& state);

// The note on the precision of CD-driven cuts, shown after the last piece when auto-adjust is off.
void print_cd_note_box();
