#ifndef QUENDLE_NATIVE_APP_SETTINGS_H
#define QUENDLE_NATIVE_APP_SETTINGS_H
/* Settings the platform layer reads back from the application: the audio-route
 * notice picks its language, the recorder decides whether a device was pinned.
 * Implemented by the application (src/config/settings.cpp). */

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* True when the interface language is Chinese ("zh-CN"). */
bool qn_app_locale_is_chinese(void);
/* True when the user pinned a microphone rather than the system default input. */
bool qn_native_microphone_pinned(void);

#ifdef __cplusplus
}
#endif

#endif
