/*
 * Creates the snapshots that the store numbers and turns them into the JSON the pages receive. A
 * new snapshot is stamped with the current epoch and keeps seq 0 until the store's publish accepts
 * it.
 */
#include "dictation_state/snapshot.h"

#include "dictation_state/auth_epoch.h"

namespace quendle::dictation_state {

DictationSnapshot DictationSnapshot::create(std::uint64_t session_id, std::string mode,
                                            Phase phase) {
    DictationSnapshot s;
    s.session_id = session_id;
    s.mode = std::move(mode);
    s.phase = phase;
    // The qualified name is needed because plain auth_epoch would find the member. Epoch 12 is
    // stored as "12", the same std::to_string form that the store's queries compare against as
    // text, so another spelling of the number would never match.
    s.auth_epoch = std::to_string(dictation_state::auth_epoch());
    return s;
}

Json DictationSnapshot::to_json() const {
    Json out = Json::object();
    out["version"] = version;
    out["seq"] = seq;
    out["sessionId"] = session_id;
    out["source"] = source;
    out["mode"] = mode;
    out["phase"] = phase.to_json();
    out["localScopeId"] = optional_json(local_scope_id);
    out["authEpoch"] = auth_epoch;
    out["startedAtMs"] = optional_json(started_at_ms);
    out["limitMs"] = optional_json(limit_ms);
    out["deviceName"] = optional_json(device_name);
    out["resultId"] = optional_json(result_id);
    out["transcript"] = optional_json(transcript);
    out["output"] = optional_json(output);
    out["polishedText"] = optional_json(polished_text);
    out["polishStatus"] = polish_status.to_json();
    out["polishStyle"] = optional_json(polish_style);
    out["polishErrorCode"] = optional_json(polish_error_code);
    out["delivery"] = optional_json(delivery);
    out["error"] = optional_json(error);
    out["notice"] = optional_json(notice);
    return out;
}

}  // namespace quendle::dictation_state
