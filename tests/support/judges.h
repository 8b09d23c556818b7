// Outside programs that judge what segmora writes, as users' own tools would. The install script
// provides them; a judge that is missing never lets a test pass silently.
#pragma once

#include <string>

// Whether the program is on PATH. When it is not, the calling test is marked skipped with a
// message naming it, or failed when the environment says CI=true (where it must be installed).
bool judge_available(const char* program);

// mp3val's ERROR and WARNING lines about the file, less its notes that the file carries no tag
// and that its frames are not Layer III (no faults of the stream). Empty for a sound frame stream; a text saying so when mp3val could
// not be run. Call judge_available("mp3val") first.
std::string mp3val_complaints(const std::string& path);

// What ffprobe says at level "error" while reading the file: empty when it decodes without a
// complaint. Call judge_available("ffprobe") first.
std::string ffprobe_complaints(const std::string& path);

// The samples per channel that ffmpeg's decoder gives for the file, as a gapless player plays it
// (encoder delay and padding trimmed where a LAME extension says so); -1 when it cannot be run.
// Call judge_available("ffmpeg") first.
long long ffmpeg_sample_count(const std::string& path);
