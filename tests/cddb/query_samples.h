// Answers of a freedb service as the tests' stand-in server sends them: search pages and
// database entries.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// One listed CD of a search page.
struct SampleCd {
    std::string category;
    std::string disc_id;
    std::string text;  // the link text
};

// A search page holding the CDs as freedb lists them: one link per CD, the category and disc id
// in its address, then "</html>".
inline std::string search_page(const std::vector<SampleCd>& cds)
{
    std::string page = "<html><head><title>freedb search</title></head><body>\n<h2>Search results</h2>\n";
    for (const SampleCd& cd : cds)
        page += "<a href=\"http://www.example.org/freedb_search_fmt.php?cat=" + cd.category + "&id=" + cd.disc_id +
                "\">" + cd.text + "</a><br>\n";
    page += "</body></html>\n";
    return page;
}

// n CDs in category rock with ids 00000000, 00000001 ... and texts "Artist n / Album n".
inline std::vector<SampleCd> numbered_cds(int count)
{
    std::vector<SampleCd> cds;
    for (int i = 0; i < count; ++i) {
        char id[9];
        std::snprintf(id, sizeof id, "%08x", i);
        cds.push_back({"rock", id, "Artist " + std::to_string(i) + " / Album " + std::to_string(i)});
    }
    return cds;
}

// A two-track entry (tracks at 0 s and 2 s) as the database keeps it, CRLF line ends; a '%'
// in the title must reach query.cddb as it is.
inline const std::string sample_entry =
    "# xmcd\r\n#\r\n# Track frame offsets:\r\n#\t150\r\n#\t300\r\n#\r\n# Disc length: 6 seconds\r\n#\r\n"
    "DISCID=0123abcd\r\nDTITLE=Pink Elephants / Blue 100% Album\r\nDYEAR=1999\r\nDGENRE=Rock\r\n"
    "TTITLE0=First Song\r\nTTITLE1=Second Song\r\nEXTD= YEAR: 1999 ID3G: 17\r\nEXTT0=\r\nEXTT1=\r\n"
    "PLAYORDER=\r\n";

// The CDDB protocol's answer to "cddb read": the status line, the entry, the terminating line.
inline std::string read_answer_for(const std::string& entry)
{
    return "210 rock 0123abcd CD database entry follows (until terminating `.')\r\n" + entry + ".\r\n";
}
