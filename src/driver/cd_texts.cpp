#include "driver/cd_texts.h"

#include "common/split_state.h"
#include "driver/run_options.h"

CdTrackTexts cd_track_texts(const RunContext& run, const SplitState& state, int track)
{
    (void)run;
    CdTrackTexts texts;
    texts.artist = state.artist.data();
    texts.album = state.album.data();
    texts.album_for_names = state.track_performers[0].data();
    if (track >= 1 && track <= max_tracks) {
        const auto index = static_cast<std::size_t>(track);
        texts.title = state.track_titles[index].data();
        texts.track_performer = state.track_performers[index].data();
    }
    return texts;
}
