#pragma once
/* The microphone as the platform reports it. */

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

#ifdef __cplusplus
}
#endif
