#pragma once
/* The microphone as the platform reports it, the recorder that writes it
 * into a file, and the interaction cues. */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "quendle/native/qn_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every audio capture device in the system's order, as a JSON array of
 * {"uid","name","isDefault"} (uid and name empty when the system gives none;
 * isDefault when the uid equals the default input device's). Released with
 * qn_free_string; null when the list cannot be made. */
char* qn_input_devices_json(void);

/* The authorization for audio capture: 0 not determined, 1 restricted,
 * 2 denied, 3 authorized. */
int32_t qn_microphone_permission_status(void);

/* Chinese script of realtime transcripts. */

/* The UTF-8 text converted to Simplified (target 0) or Traditional (any other
 * target) Chinese script by the system's transforms "Traditional-Simplified"
 * and "Simplified-Traditional". Released with qn_free_string; null for a null
 * or non-UTF-8 text and when the transform answers nothing. */
char* qn_convert_chinese_script(const char* text, int32_t target);
/* Statuses of start and stop (NativeRecorderStatus):
 *   0  start: recording              stop: finished cleanly
 *  -1  start: a recording runs       stop: no recording to stop
 *  -2  start: path null or not UTF-8 stop: finished, but not cleanly
 *  -3  start: no device input (its error text is in the error buffer), or the
 *      session refused the input or the output
 *  -4  start: the session did not run, or the output ended without starting
 *  -5  start: no device has the pinned microphone uid
 *  -6  start: no uid given and no default audio device
 *  -7  start: the file type is not offered
 *  -8  the output did not start or finish in time: the recording was handed
 *      off, and its file is removed when its late finish arrives; the caller
 *      must not delete it.
 * Start, stop and level run one at a time on the capture queue; a call from
 * that queue itself is refused (start -3, stop -1, level 0). */

/* Starts recording the pinned microphone (uid, or null for the default one)
 * into a new file at path: WAV (16 kHz mono 16-bit PCM, readable while it
 * grows) when wav, else M4A (AAC, 44.1 kHz, mono). On success the device's
 * name is in the name buffer; both buffers are NUL-terminated and cut to
 * their sizes. Waits up to 3 s for the output to start, and 2 s more to undo
 * a start that gives up. */
int32_t qn_native_recorder_start(const char* path, const char* microphone_uid, uint64_t session,
                                 bool wav, char* name, size_t name_size, char* error,
                                 size_t error_size);

/* Stops the running recording, waiting up to 5 s for its file to finish. */
int32_t qn_native_recorder_stop(void);

/* The running recording's input level in 0..1 (the loudest channel). */
float qn_native_recorder_level(void);

/* Power in dB to a level: -60 dB and below 0, 0 dB and above 1, linear
 * between; NaN and infinities 0. */
float qn_normalize_meter_db(float power_db);

/* Plays the start cue (kind 0) or the stop cue (any other kind) on the
 * event-loop thread, from its beginning. */
void qn_play_cue(int32_t kind);

/* The cue at the frequency as a WAV file of QN_CUE_WAVE_BYTES bytes, written
 * into out: 0, or -1 when size is smaller. */
#define QN_CUE_WAVE_BYTES 7100
int32_t qn_cue_wave(double frequency, uint8_t* out, size_t size);

/* The audio duration of the file at path in milliseconds (truncated): its
 * audio stream's samples after the container's edit list, counted by decoding
 * when the container gives none, over its sample rate; -1 on any failure. */
int64_t qn_audio_file_duration_ms(const char* path);

/* Called by the recorder, on the thread that reports it, when the input
 * device of the session's recording disconnected. Provided by the
 * application. */
void qn_native_recording_device_lost(uint64_t session);

#ifdef __cplusplus
}
#endif
