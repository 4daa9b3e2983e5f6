/*
 * Turns one snapshot of the analytics state into JSON text and back. Writing appends the text
 * piece by piece to a buffer the caller owns, while reading parses the whole text first and then
 * checks it member by member. Both directions are all or nothing: a failed write cuts the buffer
 * back, and a failed read returns no Disk instead of a partly filled one.
 */
#include "analytics/storage_disk.h"

namespace quendle::analytics::storage {

std::optional<std::string> disk_json(const Disk& disk) {
    std::string out;
    if (!append_disk_json(out, disk)) return std::nullopt;
    return out;
}

bool append_disk_json(std::string& out, const Disk& disk) {
    // Text already in `out` belongs to the caller, so a failure cuts back to this length and not
    // to zero.
    const std::size_t start = out.size();
    out += disk.enabled ? "{\"enabled\":true,\"events\":[" : "{\"enabled\":false,\"events\":[";
    bool ok = true;
    for (std::size_t i = 0; ok && i < disk.events.size(); ++i) {
        if (i > 0) out += ',';
        ok = queue::append_stored_json(out, disk.events[i]);
    }
    out += "],\"seen\":{";
    bool first = true;
    for (auto it = disk.seen.begin(); ok && it != disk.seen.end(); ++it) {
        if (!first) out += ',';
        first = false;
        ok = append_json_string(out, it->first);
        out += ':';
        out += std::to_string(it->second);
    }
    out += "},\"installation\":";
    ok = ok && append_json_string(out, disk.installation);
    out += ",\"attribution\":{";
    first = true;
    // The map has no fixed order, so equal snapshots can give texts whose members are ordered
    // differently.
    for (auto it = disk.attribution.begin(); ok && it != disk.attribution.end(); ++it) {
        if (!first) out += ',';
        first = false;
        ok = append_json_string(out, it->first);
        out += ':';
        // The `ok &&` keeps a good value from hiding a key that failed just before it.
        ok = ok && append_json(out, it->second);
    }
    out += "}}";
    // After a failure the loops stop but the fixed pieces are still appended; this removes them
    // too.
    if (!ok) out.resize(start);
    return ok;
}

std::optional<Disk> read_disk(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed || !parsed.value().is_object()) return std::nullopt;
    const Json& root = parsed.value();
    Disk disk;

    const auto enabled = root.find("enabled");
    if (enabled == root.end() || !enabled->is_boolean()) return std::nullopt;
    disk.enabled = enabled->get<bool>();

    const auto events = root.find("events");
    if (events == root.end() || !events->is_array()) return std::nullopt;
    disk.events.reserve(events->size());
    for (const auto& entry : *events) {
        auto stored = queue::read_stored_envelope(entry);
        if (!stored) return std::nullopt;
        disk.events.push_back(std::move(stored).value());
    }

    const auto seen = root.find("seen");
    if (seen == root.end() || !seen->is_object()) return std::nullopt;
    disk.seen.reserve(seen->size());
    for (auto it = seen->begin(); it != seen->end(); ++it) {
        const auto at = json_exact_u64(it.value());
        if (!at) return std::nullopt;
        disk.seen.emplace(it.key(), *at);
    }

    // Absence leaves the id empty, but a null counts as present and refuses the text.
    if (const auto installation = root.find("installation"); installation != root.end()) {
        if (!installation->is_string()) return std::nullopt;
        disk.installation = installation->get<std::string>();
    }
    if (const auto attribution = root.find("attribution"); attribution != root.end()) {
        if (!attribution->is_object()) return std::nullopt;
        for (auto it = attribution->begin(); it != attribution->end(); ++it) {
            disk.attribution.emplace(it.key(), SortedJson(it.value()));
        }
    }
    return disk;
}

}  // namespace quendle::analytics::storage
