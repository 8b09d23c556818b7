// Cutting arbitrary bytes into pieces in every way the splitter has: seekable or read forward, by
// byte offsets or by frames. Every way must end, stay inside its buffers and report a result code,
// and its pieces must join back to the input: from the first audio frame on, less the Xing copy in
// front of each frame-mode piece and the new tag behind the last, every byte once and in order,
// to the end of the input (the input's own ID3v1 tag giving way to the new one). The seekable
// frame walk ends at the end of the last frame, so its pieces need only be the start of that.
// Exact cuts (-x) are checked apart, seekable and read forward: each piece is its Xing frame, at
// most one frame of its own (the reservoir frame) and then a run of the input's frames, byte for
// byte, and both ways give the same pieces.
// The first two bytes choose the cut times, the rest is the input.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/exit.h"
#include "memory_file.h"
#include "mp3/cutting/exact_splitter.h"
#include "mp3/frames/frame_header.h"
#include "mp3/input/mp3_analysis.h"
#include "mp3/bytes/byte_source.h"
#include "mp3/input/mp3_input.h"
#include "mp3/cutting/splitter.h"
#include "mp3/xing/xing_frame.h"

namespace {

using Bytes = std::vector<unsigned char>;

bool is_result_code(int result)
{
    return result <= split_ok && result >= split_became_vbr_at_end;
}

const std::string& piece_dir()
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/segmora_split_fuzz_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        return std::string(pattern);
    }();
    return dir;
}

std::string piece_name(std::size_t k)
{
    return piece_dir() + "/piece" + std::to_string(k);
}

bool exists(const std::string& name)
{
    struct stat status {};
    return stat(name.c_str(), &status) == 0;
}

Bytes read_piece(const std::string& name)
{
    Bytes bytes;
    if (std::FILE* file = std::fopen(name.c_str(), "rb")) {
        unsigned char chunk[4096];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
        std::fclose(file);
    }
    return bytes;
}

// Names the broken promise before aborting, so that a finding says what it shows.
void check_that(bool holds, int line)
{
    if (!holds) {
        std::fprintf(stderr, "split_piece_fuzz: check at line %d failed\n", line);
        std::abort();
    }
}
#define check(holds) check_that((holds), __LINE__)

struct Way {
    bool frame_mode;
    bool seekable;
};

// A piece's Xing frame, laid out as the input's flags say: nothing outside the fields a piece gets
// (the counts the flags announce, the seek table, the LAME extension) differs from the input's
// frame, a seek table rebuilt from the piece's frames rises from 0, and the LAME extension is
// either gone or checks out again.
void check_piece_xing(const Bytes& piece, const Mp3Input& input)
{
    const std::span<const unsigned char> input_xing(input.info.xing_frame.get(),
                                                    static_cast<std::size_t>(input.info.xing_size));
    const std::span<const unsigned char> piece_xing(piece.data(), input_xing.size());
    const XingLayout before = read_xing_layout(input_xing, input.info.xing_offset);
    const auto within = [](std::size_t at, std::int64_t field_at, std::int64_t size) {
        return field_at >= 0 && static_cast<std::int64_t>(at) >= field_at &&
               static_cast<std::int64_t>(at) < field_at + size;
    };
    const bool rewritten = xing_takes_piece_values(before);
    for (std::size_t at = 0; at < input_xing.size(); ++at) {
        const bool piece_field = rewritten && (within(at, before.frames_at, xing_count_size) ||
                                               within(at, before.bytes_at, xing_count_size) ||
                                               within(at, before.toc_at, xing_toc_entries) ||
                                               within(at, before.lame_at, lame_extension_size));
        check(piece_field || piece_xing[at] == input_xing[at]);
    }
    if (!rewritten)
        return;
    if (before.toc_at >= 0) {
        const auto toc = piece_xing.subspan(static_cast<std::size_t>(before.toc_at), xing_toc_entries);
        const auto input_toc = input_xing.subspan(static_cast<std::size_t>(before.toc_at), xing_toc_entries);
        if (!std::equal(toc.begin(), toc.end(), input_toc.begin())) {
            check(toc[0] == 0);
            for (std::size_t i = 1; i < toc.size(); ++i)
                check(toc[i] >= toc[i - 1]);
        }
    }
    if (before.lame_at >= 0) {
        const auto extension = piece_xing.subspan(static_cast<std::size_t>(before.lame_at), lame_extension_size);
        const bool cleared = std::all_of(extension.begin(), extension.end(), [](unsigned char b) { return b == 0; });
        check(cleared || read_xing_layout(piece_xing, input.info.xing_offset).lame_at == before.lame_at);
    }
}

// What one way of cutting wrote: its pieces less what the program added, and how it ended.
struct Outcome {
    std::vector<Bytes> bodies;
    bool reached_end = false;
    bool tagged_end = false;  // the piece that reached the end got the new tag
    std::int64_t audio_start = 0;
    bool frame_mode = false;
    bool switched = false;    // went over to frame mode while cutting
};

// Whether `rest` is input frames k, k + 1, ... for some k, each whole and in order.
bool is_run_of_input_frames(std::span<const unsigned char> rest, const Bytes& input_bytes, const Mp3Input& input)
{
    const std::vector<FramePlace>& places = input.walk_parts.frame_places;
    for (std::size_t k = 0; k < places.size(); ++k) {
        std::size_t at = 0;
        std::size_t j = k;
        while (at < rest.size() && j < places.size()) {
            const auto offset = static_cast<std::size_t>(places[j].offset);
            const auto size = static_cast<std::size_t>(places[j].size);
            if (size > rest.size() - at || offset + size > input_bytes.size() ||
                std::memcmp(rest.data() + at, input_bytes.data() + offset, size) != 0)
                break;
            at += size;
            ++j;
        }
        if (at == rest.size() && j > k)
            return true;
    }
    return false;
}

// The exact pieces of an input cut at the given samples, seekable or read forward: each its Xing
// frame, at most one frame of its own and then input frames in order (of the frames the header
// walk finds in the input, its index). None when the input is not one exact cuts take.
struct ExactOutcome {
    std::vector<Bytes> pieces;  // empty for a piece that was refused
    bool cut = false;
};

ExactOutcome cut_exactly(const std::uint8_t* data, std::size_t size, const Bytes& input_bytes,
                         const std::array<float, 4>& cuts, bool seekable)
{
    ExactOutcome outcome;
    std::FILE* file = open_as_file(data, size);
    if (file == nullptr)
        return outcome;
    try {
        Mp3InputOwner input = open_mp3_input(file, true, true);
        // The frames as the seekable walk finds them, from an input of its own.
        std::FILE* index_file = open_as_file(data, size);
        Mp3InputOwner index = index_file != nullptr ? open_mp3_input(index_file, true, true) : Mp3InputOwner{};
        if (input && index && exact_cuts_apply(*input)) {
            input->sync_question.pending = false;
            index->sync_question.pending = false;
            index_exact_frames(*index);
            outcome.cut = true;
            const auto rate = static_cast<double>(input->info.sample_rate);
            for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
                const std::string name = piece_name(k);
                std::remove(name.c_str());
                const std::int64_t begin = static_cast<std::int64_t>(static_cast<double>(cuts[k]) * rate);
                const std::int64_t end =
                    cuts[k + 1] < 0.0f ? -1 : static_cast<std::int64_t>(static_cast<double>(cuts[k + 1]) * rate);
                choose_byte_source(*input, seekable);
                const int result = split_piece(*input, {.output_name = name.c_str(), .exact = true,
                                                        .begin_sample = begin, .end_sample = end}).code;
                check(result == split_ok || result == split_end_of_input || result == split_cannot_start ||
                      result == split_empty || result == split_empty_at_end || result == split_write_failed ||
                      result == split_buffer_error);
                if (result != split_ok && result != split_end_of_input) {
                    check(result == split_write_failed || result == split_buffer_error || !exists(name));
                    if (result != split_empty && result != split_empty_at_end) {
                        outcome.cut = result == split_cannot_start;
                        break;
                    }
                    outcome.pieces.emplace_back();
                    // A piece that lies in the input's padding at its end: no later piece follows.
                    if (result == split_empty_at_end)
                        break;
                    continue;
                }
                Bytes piece = read_piece(name);
                check(piece.size() >= 4);
                const std::uint32_t word = header_word_at(piece.data());
                const auto xing_size = static_cast<std::size_t>(make_frame_header(word, input->info, 0).frame_size);
                check(xing_size <= piece.size());
                const std::span<const unsigned char> xing(piece.data(), xing_size);
                // Its LAME extension, whatever its encoder string, checks out.
                const std::int64_t lame_at = read_xing_layout(xing, xing_tag_end(xing)).fields_end;
                check(lame_at > 0 && lame_at + lame_extension_size <= std::ssize(xing));
                const auto crc_at = static_cast<std::size_t>(lame_at + lame_extension_size - 2);
                check(crc16_update(0, xing.first(crc_at)) == ((xing[crc_at] << 8) | xing[crc_at + 1]));
                std::span<const unsigned char> rest(piece.data() + xing_size, piece.size() - xing_size);
                if (!is_run_of_input_frames(rest, input_bytes, *index)) {
                    // The reservoir frame: the same header as the Xing frame, then the input's.
                    check(rest.size() > xing_size && header_word_at(rest.data()) == word);
                    check(is_run_of_input_frames(rest.subspan(xing_size), input_bytes, *index));
                }
                outcome.pieces.push_back(std::move(piece));
                if (result == split_end_of_input)
                    break;
            }
        }
        if (index_file != nullptr) {
            index.reset();
            std::fclose(index_file);
        }
    } catch (const ExitRequest&) {
        // A fatal exit is an orderly end of the run, not a finding.
        outcome.cut = false;
    }
    std::fclose(file);
    return outcome;
}

// Seekable or read forward, an input gives the same exact pieces.
void check_exact_pieces(const std::uint8_t* data, std::size_t size, const Bytes& input_bytes,
                        const std::array<float, 4>& cuts)
{
    const ExactOutcome seekable = cut_exactly(data, size, input_bytes, cuts, true);
    const ExactOutcome forward = cut_exactly(data, size, input_bytes, cuts, false);
    if (seekable.cut && forward.cut)
        check(seekable.pieces == forward.pieces);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    // Cuts within the first few seconds, where short inputs still have frames.
    const float first_cut = static_cast<float>(data[0] & 0x3F) / 16.0f;
    const float second_cut = first_cut + static_cast<float>(data[1] & 0x3F) / 16.0f;
    const std::array<float, 4> cuts{0.0f, first_cut, second_cut, -1.0f};
    std::array<unsigned char, id3v1_tag_size> tag{'T', 'A', 'G'};
    const Bytes input_bytes(data + 2, data + size);

    std::array<Outcome, 4> outcomes;
    for (int way_index = 0; way_index < 4; ++way_index) {
        const Way way{(way_index & 1) != 0, (way_index & 2) != 0};
        Outcome& outcome = outcomes[static_cast<std::size_t>(way_index)];
        for (std::size_t k = 0; k + 1 < cuts.size(); ++k)
            std::remove(piece_name(k).c_str());
        std::FILE* file = open_as_file(data + 2, size - 2);
        if (file == nullptr)
            return 0;
        std::vector<int> results;
        bool checkable = true;
        // The header walk of a seekable input overwrites a "TAG" block at the end of its last
        // frame with the new tag, so it gets none here.
        const Id3v1Tag* last_tag = way.frame_mode && way.seekable ? nullptr : &tag;
        try {
            Mp3InputOwner input = open_mp3_input(file, true, way.frame_mode);
            if (input) {
                input->sync_question.pending = false;
                outcome.audio_start = input->info.first_frame_offset;
                outcome.frame_mode = input->frame_mode != 0;
                for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
                    const bool last = k + 2 == cuts.size();
                    choose_byte_source(*input, way.seekable);
                    const int result = split_piece(*input, {.output_name = piece_name(k).c_str(), .begin = cuts[k], .end = cuts[k + 1], .tag = last ? last_tag : nullptr, .threshold = -48.0f}).code;
                    check(is_result_code(result));
                    if (result == split_cannot_start) {
                        // A refused piece leaves no file behind.
                        check(!exists(piece_name(k)));
                        break;
                    }
                    if (result == split_empty) {
                        // A piece that holds no frame makes no file and takes no byte: the next
                        // piece starts where it would have.
                        check(!exists(piece_name(k)));
                        outcome.bodies.emplace_back();
                        continue;
                    }
                    if (result == split_write_failed || result == split_buffer_error || result == split_seek_back) {
                        checkable = false;
                        break;
                    }
                    Bytes body = read_piece(piece_name(k));
                    const auto xing_size = static_cast<std::size_t>(input->info.xing_size);
                    if (outcome.frame_mode && xing_size > 0) {
                        check(body.size() >= xing_size);
                        check_piece_xing(body, *input);
                        body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(xing_size));
                    }
                    if (result == split_end_of_input || result == split_became_vbr_at_end) {
                        outcome.reached_end = true;
                        outcome.tagged_end = last && last_tag != nullptr;
                    }
                    if (outcome.tagged_end) {
                        check(body.size() >= id3v1_tag_size &&
                              std::memcmp(body.data() + body.size() - id3v1_tag_size, tag.data(), id3v1_tag_size) == 0);
                        body.resize(body.size() - id3v1_tag_size);
                    }
                    outcome.bodies.push_back(std::move(body));
                    if (result == split_end_of_input || result == split_maybe_vbr || result == split_became_vbr_at_end)
                        break;
                }
                // Read forward, an input that turns out VBR is cut in frame mode from there on.
                outcome.switched = (input->frame_mode != 0) != outcome.frame_mode;
            } else {
                checkable = false;
            }
        } catch (const ExitRequest&) {
            // A fatal exit is an orderly end of the run, not a finding.
            checkable = false;
        }
        std::fclose(file);
        if (!checkable) {
            outcome.bodies.clear();
            outcome.reached_end = false;
            continue;
        }

        // The pieces follow each other from the first audio frame on.
        Bytes joined;
        for (const Bytes& body : outcome.bodies)
            joined.insert(joined.end(), body.begin(), body.end());
        const auto start = static_cast<std::size_t>(outcome.audio_start);
        check(start <= input_bytes.size());
        Bytes expected(input_bytes.begin() + static_cast<std::ptrdiff_t>(start), input_bytes.end());
        if (outcome.tagged_end && input_bytes.size() >= id3v1_tag_size + start &&
            std::memcmp(input_bytes.data() + input_bytes.size() - id3v1_tag_size, "TAG", 3) == 0)
            expected.resize(expected.size() - id3v1_tag_size);
        const bool to_the_end = outcome.reached_end && !(outcome.frame_mode && way.seekable);
        if (to_the_end && joined != expected) {
            std::size_t diff = 0;
            while (diff < joined.size() && diff < expected.size() && joined[diff] == expected[diff])
                ++diff;
            std::fprintf(stderr, "way %d (frame mode %d, seekable %d): %zu bytes joined from %zu, %zu expected, first difference at %zu\n",
                         way_index, outcome.frame_mode ? 1 : 0, way.seekable ? 1 : 0, joined.size(), start,
                         expected.size(), diff);
        }
        if (to_the_end)
            check(joined == expected);
        else
            check(joined.size() <= expected.size() && std::equal(joined.begin(), joined.end(), expected.begin()));
    }

    check_exact_pieces(data + 2, size - 2, input_bytes, cuts);

    // Outside frame mode a forward read cuts where the seekable copy cuts, as long as the input
    // reads as CBR.
    const Outcome& forward = outcomes[0];
    const Outcome& seekable = outcomes[2];
    if (!forward.frame_mode && !seekable.frame_mode && !forward.switched) {
        const std::size_t both = std::min(forward.bodies.size(), seekable.bodies.size());
        for (std::size_t k = 0; k + 1 < both; ++k)
            check(forward.bodies[k] == seekable.bodies[k]);
    }
    return 0;
}
