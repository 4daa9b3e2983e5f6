#include "analytics/voice/auth_transition.h"

namespace quendle::analytics::voice {

// No analytics service runs in this build, so no tracker is ever open.
void finish_for_auth_transition(std::string_view) {}

}  // namespace quendle::analytics::voice
