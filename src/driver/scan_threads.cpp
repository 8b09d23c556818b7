/*
 * Takes the silence scan's thread count and chunk size from the environment. An unset variable
 * gives its fallback; a set one must pass the parser, or the run ends. The settings are stored
 * only after both values are accepted.
 */
#include "driver/scan_threads.h"

#include <cstdlib>
#include <string>

#include "common/exit.h"
#include "common/exit_status.h"
#include "mp3/scan/parallel_scan.h"

namespace {

int setting_from_environment(const char* name, int fallback, int max)
{
    const char* value = std::getenv(name);
    // Only an unset variable falls back; one set to nothing goes to the parser, which refuses it.
    if (value == nullptr)
        return fallback;
    const std::optional<int> number = parse_whole_number(value, max);
    if (!number) {
        // The value is shown cut: it comes from outside and may be of any length.
        const std::string shown = std::string(value).substr(0, 40);
        error_exit(std::string(name) + " must be a whole number from 1 to " + std::to_string(max) + ", not \"" +
                       shown + "\"",
                   exit_status::failure);
    }
    return *number;
}

}  // namespace

std::optional<int> parse_whole_number(std::string_view text, int max)
{
    if (text.empty())
        return std::nullopt;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Checking after each digit keeps value within max before the next multiplication, so a
        // long number cannot overflow. With max 64, "650" stops at 65.
        if (value > max)
            return std::nullopt;
    }
    if (value < 1)
        return std::nullopt;
    return static_cast<int>(value);
}

void apply_scan_environment()
{
    SilenceScanSettings settings = silence_scan_settings();
    settings.threads = setting_from_environment("SEGMORA_THREADS", online_cpus(), max_scan_threads);
    settings.chunk_frames = setting_from_environment("SEGMORA_SCAN_CHUNK_FRAMES", default_chunk_frames,
                                                     max_scan_chunk_frames);
    set_silence_scan_settings(settings);
}
