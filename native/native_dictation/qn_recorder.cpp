// The recorder's flat functions over the process's recorder.
#include <cstring>

#include "native_dictation/cue_wave.h"
#include "native_dictation/native_capture.h"
#include "quendle/native/qn_native_dictation.h"

namespace quendle::qn {

NativeCapture& native_capture() {
    // The static makes concurrent first calls build a single recorder. As it is never deleted, its
    // queue is not torn down at exit under a thread that is still calling.
    static auto* capture = new NativeCapture(
        NativeCapture::Seams{platform_dictation_drivers, qn_native_recording_device_lost});
    return *capture;
}

}  // namespace quendle::qn

using quendle::qn::native_capture;

extern "C" int32_t qn_native_recorder_start(const char* path, const char* microphone_uid,
                                            uint64_t session, bool wav, char* name,
                                            size_t name_size, char* error, size_t error_size) {
    return native_capture().start(path, microphone_uid, session, wav, name, name_size, error,
                                  error_size);
}

extern "C" int32_t qn_native_recorder_stop(void) {
    return native_capture().stop();
}

extern "C" float qn_native_recorder_level(void) {
    return native_capture().level();
}

extern "C" float qn_normalize_meter_db(float power_db) {
    // By the declared mapping, -60 dB gives 0, -30 dB gives 0.5 and 0 dB gives 1.
    return quendle::qn::normalize_meter_db(power_db);
}

extern "C" void qn_play_cue(int32_t kind) {
    native_capture().play_cue(kind);
}

extern "C" int32_t qn_cue_wave(double frequency, uint8_t* out, size_t size) {
    // Refuses a null or short buffer before writing to it. The copy below takes its length from
    // the wave itself, so cue_wave() must not return more than QN_CUE_WAVE_BYTES.
    if (!out || size < QN_CUE_WAVE_BYTES) return -1;
    const std::string wave = quendle::qn::cue_wave(frequency);
    std::memcpy(out, wave.data(), wave.size());
    return 0;
}
