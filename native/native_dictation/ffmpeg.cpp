#include "native_dictation/ffmpeg.h"

#include <mutex>

namespace quendle::qn {

void quiet_ffmpeg() {
    // FFmpeg writes its log to standard error; ours is the only one there.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::string ffmpeg_error_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

}  // namespace quendle::qn
