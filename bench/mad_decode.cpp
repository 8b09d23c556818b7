// The limit of any sequential silence scan: decodes and synthesises every frame of an MP3 file
// with bare libmad, reading it in large blocks, and does nothing else with the samples.
//
//   mad_decode FILE      prints the number of frames decoded
#include <mad.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mad_decode FILE\n");
        return 1;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    constexpr std::size_t block = 1 << 20;
    std::vector<unsigned char> buffer(block + MAD_BUFFER_GUARD);
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
    mad_stream_init(&stream);
    mad_frame_init(&frame);
    mad_synth_init(&synth);
    unsigned long frames = 0;
    // A checksum of one sample per frame, so that the synthesis cannot be skipped.
    long long touch = 0;
    bool at_end = false;
    while (!at_end) {
        std::size_t keep = 0;
        if (stream.next_frame != nullptr) {
            keep = static_cast<std::size_t>(stream.bufend - stream.next_frame);
            std::memmove(buffer.data(), stream.next_frame, keep);
        }
        std::size_t got = std::fread(buffer.data() + keep, 1, block - keep, file);
        if (got < block - keep) {
            // The last frame needs guard bytes behind it to decode.
            std::memset(buffer.data() + keep + got, 0, MAD_BUFFER_GUARD);
            got += MAD_BUFFER_GUARD;
            at_end = true;
        }
        mad_stream_buffer(&stream, buffer.data(), keep + got);
        for (;;) {
            if (mad_frame_decode(&frame, &stream) != 0) {
                if (MAD_RECOVERABLE(stream.error))
                    continue;
                break;  // MAD_ERROR_BUFLEN: refill
            }
            mad_synth_frame(&synth, &frame);
            touch += synth.pcm.samples[0][0];
            ++frames;
        }
    }
    mad_frame_finish(&frame);
    mad_stream_finish(&stream);
    std::fclose(file);
    std::printf("%lu frames (%lld)\n", frames, touch);
    return 0;
}
