/*
 * Builds envelopes, writes them as compact JSON and reads them back, and supplies the clock the
 * queue measures its delays with. Writers append to a caller's string and cut it back to its
 * former length on failure, so several records can share one buffer. Readers stop at the first
 * missing or mistyped member and return a text saying which. Creation time and key live outside
 * the envelope's own JSON and travel only in the stored form around it.
 */
#include "analytics/queue_envelope.h"

#include <mutex>

#include "common/encoding.h"
#include "common/rfc3339.h"

namespace quendle::analytics::queue {
namespace {

// Shifts only the steady reading; wall time and sleeping pass straight to the system clock.
class OriginClock final : public Clock {
  public:
    std::uint64_t wall_ms() override { return system_clock().wall_ms(); }
    std::uint64_t steady_ms() override {
        // call_once gives concurrent first callers one shared origin. It is read before the value
        // it is subtracted from, so the difference cannot fall below zero on a monotonic clock.
        std::call_once(origin_set_, [this] { origin_ = system_clock().steady_ms(); });
        return system_clock().steady_ms() - origin_;
    }
    void sleep_for(Millis duration) override { system_clock().sleep_for(duration); }

  private:
    std::once_flag origin_set_;
    std::uint64_t origin_ = 0;
};

Result<std::string, std::string> string_member(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) return make_err(std::string("missing ") + name);
    if (!it->is_string()) return make_err(std::string(name) + " is not a string");
    return it->get<std::string>();
}

}  // namespace

Envelope Envelope::create(std::string distinct_id, std::string event, SortedJson properties,
                          std::uint64_t created_ms, std::string key) {
    Envelope e;
    // Derived from the same created_ms that is stored below, so the text sent upstream and the
    // time used for ageing agree.
    e.timestamp = format_rfc3339_utc_ms(created_ms);
    e.uuid = uuid_v4();
    e.distinct_id = std::move(distinct_id);
    e.event = std::move(event);
    e.properties = std::move(properties);
    e.created_ms = created_ms;
    e.key = std::move(key);
    return e;
}

bool append_compact_json(std::string& out, const Envelope& e) {
    // The buffer may already hold earlier records, so a failure cuts back to this point and does
    // not clear it.
    const std::size_t start = out.size();
    out += "{\"uuid\":";
    bool ok = append_json_string(out, e.uuid);
    out += ",\"distinct_id\":";
    // After the first failure no further value is written. The punctuation is still appended, but
    // the resize at the end removes it with the rest.
    ok = ok && append_json_string(out, e.distinct_id);
    out += ",\"event\":";
    ok = ok && append_json_string(out, e.event);
    out += ",\"properties\":";
    ok = ok && append_json(out, e.properties);
    out += ",\"timestamp\":";
    ok = ok && append_json_string(out, e.timestamp);
    out += '}';
    if (!ok) out.resize(start);
    return ok;
}

std::optional<std::string> compact_json(const Envelope& envelope) {
    std::string out;
    if (!append_compact_json(out, envelope)) return std::nullopt;
    return out;
}

bool append_stored_json(std::string& out, const StoredEnvelope& stored) {
    const std::size_t start = out.size();
    out += "{\"event\":";
    // A failed envelope removes only its own text; the resize below also takes away the opening
    // part written here.
    bool ok = append_compact_json(out, stored.event);
    out += ",\"created_ms\":";
    out += std::to_string(stored.created_ms);
    out += ",\"key\":";
    ok = ok && append_json_string(out, stored.key);
    out += '}';
    if (!ok) out.resize(start);
    return ok;
}

Result<Envelope, std::string> read_envelope(const Json& value) {
    if (!value.is_object()) return make_err(std::string("envelope is not an object"));
    const auto properties = value.find("properties");
    if (properties == value.end()) return make_err(std::string("missing properties"));
    Envelope e;
    // Each name is paired with the field it fills, so all four get the same test. The first bad
    // member ends the read, and the partly filled envelope is discarded.
    for (auto [name, field] :
         {std::pair{"uuid", &e.uuid}, std::pair{"distinct_id", &e.distinct_id},
          std::pair{"event", &e.event}, std::pair{"timestamp", &e.timestamp}}) {
        auto text = string_member(value, name);
        if (!text) return make_err(std::move(text).error());
        *field = std::move(text).value();
    }
    // Conversion to the sorted type makes a later write independent of the key order in the input.
    e.properties = SortedJson(*properties);
    return e;
}

Result<StoredEnvelope, std::string> read_stored_envelope(const Json& value) {
    if (!value.is_object()) return make_err(std::string("stored envelope is not an object"));
    const auto event = value.find("event");
    if (event == value.end()) return make_err(std::string("missing event"));
    auto envelope = read_envelope(*event);
    if (!envelope) return make_err(std::move(envelope).error());
    const auto created = value.find("created_ms");
    if (created == value.end()) return make_err(std::string("missing created_ms"));
    const auto created_ms = json_exact_u64(*created);
    if (!created_ms) return make_err(std::string("created_ms is not a count"));
    auto key = string_member(value, "key");
    if (!key) return make_err(std::move(key).error());
    StoredEnvelope stored{std::move(envelope).value(), *created_ms, std::move(key).value()};
    // Time and key exist both beside the envelope and inside it. Copying them in gives the
    // envelope its real age and key instead of the 0 and empty text that read_envelope leaves.
    stored.event.created_ms = stored.created_ms;
    stored.event.key = stored.key;
    return stored;
}

Clock& monotonic_clock() {
    // Never destroyed, so code still running during process exit can read it.
    static auto* clock = new OriginClock();
    return *clock;
}

std::uint64_t monotonic_ms() {
    return monotonic_clock().steady_ms();
}

}  // namespace quendle::analytics::queue
