#ifndef QUENDLE_NATIVE_QN_AUDIO_DEVICE_MONITOR_H
#define QUENDLE_NATIVE_QN_AUDIO_DEVICE_MONITOR_H
/* The audio-route notice: tells the user when the default output or input
 * moves to or from a Bluetooth device. */

#ifdef __cplusplus
extern "C" {
#endif

/* Installs the default-device listeners on the event-loop thread, once per
 * process; returns at once. */
void qn_audio_device_monitor_start(void);

#ifdef __cplusplus
}
#endif

#endif
