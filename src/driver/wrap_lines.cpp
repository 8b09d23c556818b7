/*
 * Turns each step the album reader reports into its line of text and writes that to standard
 * error; the wording is built apart from the output, so it can be had without printing.
 */
#include "driver/wrap_lines.h"

#include <cstdio>

#include "common/terminal_text.h"

std::string wrap_progress_text(WrapStep step, const WrapIndex& index)
{
    switch (step) {
    case WrapStep::detected:
        // A version of '3' and '1' reads "v. 3.1"; each character is passed as a string of its
        // own.
        if (index.format == WrapFormat::albumwrap)
            return "Detected file created with: AlbumWrap\n";
        // The version characters are the file's: a control byte there is shown as '?'.
        return "Detected file created with: Catenix v. " + terminal_text(std::string(1, index.version[0])) + "." +
               terminal_text(std::string(1, index.version[1])) + "\n";
    case WrapStep::crc_started:
        return "Check for file integrity: calculating CRC please wait... ";
    case WrapStep::crc_good:
        return "OK\n";
    case WrapStep::crc_bad:
        return "BAD\n";
    case WrapStep::counted:
        return "Total files: " + std::to_string(index.member_count) + "\n";
    }
    // A step without a case above gives empty text, so nothing is shown.
    return {};
}

void show_wrap_progress(WrapStep step, const WrapIndex& index)
{
    std::fputs(wrap_progress_text(step, index).c_str(), stderr);
}
