// Outside programs that judge what segmora writes, as users' own tools would. The install script
// provides them; a judge that is missing never lets a test pass silently.
#pragma once

#include <map>
#include <string>
#include <vector>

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

// Whether python3 with mutagen can be run, as judge_available tells for a program.
bool mutagen_available();

// The python3 that has mutagen, as a command word; empty when there is none.
const std::string& mutagen_python();

// What mutagen reads in the file's ID3v2 tag (its ID3v1 tag left aside, frames as written, not
// translated to another version).
struct Id3v2Reading {
    bool found = false;      // the file starts with an ID3v2 tag that mutagen reads
    int major_version = 0;   // 3 for ID3v2.3
    std::size_t size = 0;    // bytes of the whole tag, header and padding included
    // Frame key (mutagen's: "TIT2", "COMM:desc:eng", "APIC:desc") -> its texts, joined by "/".
    std::map<std::string, std::string> texts;
    struct Picture {
        std::string mime;
        int type;
        std::string data;
    };
    std::vector<Picture> pictures;
    std::string error;       // why mutagen could not read it, when it could not
};

// Call mutagen_available() first.
Id3v2Reading mutagen_id3v2(const std::string& path);

// What mutagen reads of an MP3 file's stream: the length and bitrate it gives (from the Xing frame
// when it has one, else estimated from the file's size) and, field by field, the Xing frame at the
// start of the stream as its flags lay it out.
struct Mp3StreamReading {
    bool read = false;           // mutagen read the stream
    double length = 0;           // seconds
    long long bitrate = 0;       // bit/s
    bool xing_found = false;     // a Xing or Info frame begins the stream
    long long xing_frames = -1;  // its frame count, -1 when its flags announce none
    long long xing_bytes = -1;   // its byte count, likewise
    bool xing_toc = false;       // it has a seek table
    long long xing_quality = -1;
    bool lame_found = false;     // a LAME extension behind its fields
    long long encoder_delay = -1;
    long long encoder_padding = -1;
    std::string error;           // why mutagen could not read it, when it could not
};

// Call mutagen_available() first.
Mp3StreamReading mutagen_mp3_stream(const std::string& path);

// What ffprobe reads of the file's audio stream: its duration and bitrate, and the warnings it
// prints while reading the file (a Xing byte count that does not match the file, a length only
// estimated from the bitrate). Call judge_available("ffprobe") first.
struct FfprobeStreamReading {
    double duration = -1;       // seconds, -1 when ffprobe gives none
    long long bit_rate = -1;    // bit/s, likewise
    std::string warnings;
};
FfprobeStreamReading ffprobe_stream(const std::string& path);

// The value of one tag that ffprobe reports for the file's container ("title", "album", ...),
// empty when it has none. Call judge_available("ffprobe") first.
std::string ffprobe_tag(const std::string& path, const std::string& name);

// The samples per channel that ffmpeg's decoder gives for the file, as a gapless player plays it
// (encoder delay and padding trimmed where a LAME extension says so); -1 when it cannot be run.
// Call judge_available("ffmpeg") first.
long long ffmpeg_sample_count(const std::string& path);

// The interleaved 16-bit samples that ffmpeg's decoder gives for the file, trimmed as a gapless
// player trims them where it honours a LAME extension; empty with decoded false when it cannot
// be run. Call judge_available("ffmpeg") first.
struct DecodedSamples {
    bool decoded = false;
    std::vector<short> samples;
};
DecodedSamples ffmpeg_samples(const std::string& path);

// The same from mpg123, which honours the encoder delay and padding of any LAME-layout extension.
// Call judge_available("mpg123") first.
DecodedSamples mpg123_samples(const std::string& path);

// The track breakpoints cuebreakpoints reads in a CUE sheet, in CD frames (75 a second) from the
// start; empty when it cannot be run. Call judge_available("cuebreakpoints") first.
std::vector<long long> cuebreakpoints_cd_frames(const std::string& path);
