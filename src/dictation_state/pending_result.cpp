/*
 * Turns a pending result into a JSON object and back, and closes one whose text was not inserted.
 * Both directions spell out the same keys by hand, so a new field has to be added to each. Reading
 * runs straight through all fields with a small reader that remembers the first failure, and the
 * caller checks once at the end. Keys the reader does not ask for are ignored.
 */
#include "dictation_state/pending_result.h"

#include "commands/command_table.h"
#include "dictation_state/auth_epoch.h"

namespace quendle::dictation_state {
namespace {

// Reads the fields of one JSON object, keeping the first failure.
class FieldReader {
  public:
    // Keeps a reference, so the JSON object must outlive the reader.
    explicit FieldReader(const Json& object) : object_(object) {}

    const std::string& error() const { return error_; }
    // The error text doubles as the state: once it is set, later reads return at once and cannot
    // replace it. Each message starts with fixed text, so a decoder's empty message still counts
    // as a failure.
    bool ok() const { return error_.empty(); }

    // `read` turns a present, non-null value into T or returns the decoder's message.
    template <class T, class F>
    void required(const char* key, T& out, F read) {
        if (!ok()) return;
        auto it = object_.find(key);
        if (it == object_.end()) {
            error_ = std::string("missing field `") + key + "`";
            return;
        }
        assign(key, out, read(*it));
    }

    template <class T, class F>
    void optional(const char* key, std::optional<T>& out, F read) {
        if (!ok()) return;
        auto it = object_.find(key);
        // A missing key and a null both mean no value here, while `required` fails on a missing
        // key and hands a null to its decoder.
        if (it == object_.end() || it->is_null()) {
            out.reset();
            return;
        }
        // Decoded into a local first, so a failed read leaves `out` as it was instead of holding a
        // default value. T must be default-constructible.
        T value{};
        assign(key, value, read(*it));
        if (ok()) out = std::move(value);
    }

  private:
    template <class T, class R>
    void assign(const char* key, T& out, R&& read) {
        if (read) {
            out = std::move(read).value();
        } else {
            error_ = std::string("field `") + key + "`: " + read.error();
        }
    }

    const Json& object_;
    std::string error_;
};

}  // namespace

// Clears what describes delivered or polished text, so the record cannot claim an output that
// never arrived. The transcript, the ids and the completion time stay, and the revision is left to
// the list.
void PendingResult::finish_not_inserted(std::optional<Coded> error) {
    final = true;
    delivery = Delivery::not_inserted;
    output.reset();
    polished_text.reset();
    polish_error_code.reset();
    polish_status = polish::PolishStatus::not_requested;
    polish_style.reset();
    // Assigned even when empty, so closing without an error also removes an earlier one.
    output_error = std::move(error);
}

Json PendingResult::to_json() const {
    Json out = Json::object();
    out["localScopeId"] = local_scope_id;
    out["producerId"] = producer_id;
    out["sessionId"] = session_id;
    out["resultId"] = optional_json(result_id);
    out["generation"] = generation;
    out["revision"] = revision;
    out["final"] = final;
    out["regenerated"] = regenerated;
    // The epoch is the only counter written as a string; the others are plain numbers, and
    // from_json expects the same split.
    out["authEpoch"] = serialize_decimal(auth_epoch);
    out["mode"] = mode;
    out["transcript"] = optional_json(transcript);
    out["output"] = optional_json(output);
    out["polishedText"] = optional_json(polished_text);
    out["polishStatus"] = polish_status.to_json();
    out["polishStyle"] = optional_json(polish_style);
    out["polishErrorCode"] = optional_json(polish_error_code);
    out["outputError"] = optional_json(output_error);
    out["delivery"] = optional_json(delivery);
    out["targetLanguage"] = optional_json(target_language);
    out["durationMs"] = duration_ms;
    out["completedAtMs"] = completed_at_ms;
    return out;
}

Result<PendingResult, std::string> PendingResult::from_json(const Json& value) {
    if (!value.is_object())
        return make_err("invalid type: " + std::string(value.type_name()) + ", expected a map");
    PendingResult r;
    FieldReader f(value);
    f.required("localScopeId", r.local_scope_id, commands::decode_text);
    f.required("producerId", r.producer_id, commands::decode_text);
    f.required("sessionId", r.session_id, commands::decode_u64);
    f.optional("resultId", r.result_id, commands::decode_text);
    f.required("generation", r.generation, commands::decode_u64);
    f.required("revision", r.revision, commands::decode_u64);
    f.required("final", r.final, commands::decode_bool);
    f.required("regenerated", r.regenerated, commands::decode_bool);
    // Takes the string "7" and refuses the number 7.
    f.required("authEpoch", r.auth_epoch, deserialize_decimal);
    f.required("mode", r.mode, commands::decode_text);
    f.optional("transcript", r.transcript, commands::decode_text);
    f.optional("output", r.output, commands::decode_text);
    f.optional("polishedText", r.polished_text, commands::decode_text);
    f.required("polishStatus", r.polish_status, polish::PolishStatus::from_json);
    f.optional("polishStyle", r.polish_style, polish::PolishStyle::from_json);
    f.optional("polishErrorCode", r.polish_error_code, commands::decode_text);
    f.optional("outputError", r.output_error, Coded::from_json);
    f.optional("delivery", r.delivery, Delivery::from_json);
    f.optional("targetLanguage", r.target_language, commands::decode_text);
    f.required("durationMs", r.duration_ms, commands::decode_u64);
    f.required("completedAtMs", r.completed_at_ms, commands::decode_u64);
    // Reports the first failing field in the order above. The partly filled record is dropped, so
    // callers get a complete result or none.
    if (!f.ok()) return make_err(f.error());
    return r;
}

}  // namespace quendle::dictation_state
