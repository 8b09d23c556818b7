// Runs of -c query as the end-to-end query tests make them.
#pragma once

#include <string>

#include "cli/run_program.h"

// Where the proxy settings live in a run's directory (HOME is that directory).
inline constexpr char config_name[] = ".config/segmora/segmora.ini";

// segmora -c query album.mp3 with the answers on standard input.
inline ProgramRun run_query(const std::string& answers, const RunSetup& setup)
{
    return run_program({"-c", "query", "album.mp3"}, answers, setup);
}

// The entry the query left behind, or a marker when there is none.
inline std::string entry_file(const ProgramRun& run)
{
    auto found = run.files.find("query.cddb");
    return found == run.files.end() ? std::string("<no query.cddb>") : found->second;
}
