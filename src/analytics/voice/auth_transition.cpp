/*
 * Ends the current owner's dictations by running finish_owned with the tracker map held, once the
 * service look-up has succeeded.
 */
#include "analytics/voice/auth_transition.h"

#include "analytics/service/service.h"

namespace quendle::analytics::voice {

void finish_for_auth_transition(std::string_view code, const VoiceSeams& seams) {
    auto service = service::global(*seams.services);
    if (!service) return;
    seams.map->with([&](TrackerMap& map) { finish_owned(*service, map, code, *seams.clock); });
}

}  // namespace quendle::analytics::voice
