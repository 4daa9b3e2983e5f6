// Where the recorder reports a disconnected input device, on the thread the
// system posted the disconnect on.
#include "quendle/native/qn_native_dictation.h"

// Nothing reacts to a lost device yet: the recording itself has already ended
// with what it heard, and its stop answers as usual.
extern "C" void qn_native_recording_device_lost(uint64_t) {}
