#pragma once
// A map that keeps only its newest keys (1,000 unless told): what a stand-in
// remembers per request stays bounded however long it serves.

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>

namespace quendle::testing {

template <class Value>
class KeptByKey {
  public:
    explicit KeptByKey(std::size_t limit = 1000) : limit_(limit) {}

    // The key's value, made default when the key is new (the oldest key then
    // goes once there are more than the limit), and whether it was added.
    std::pair<Value*, bool> try_emplace(const std::string& key) {
        auto [it, added] = values_.try_emplace(key);
        if (added) {
            order_.push_back(key);
            if (order_.size() > limit_) {
                values_.erase(order_.front());
                order_.pop_front();
            }
        }
        return {&it->second, added};
    }
    Value* find(const std::string& key) {
        auto it = values_.find(key);
        return it == values_.end() ? nullptr : &it->second;
    }
    const Value* find(const std::string& key) const {
        auto it = values_.find(key);
        return it == values_.end() ? nullptr : &it->second;
    }

  private:
    std::size_t limit_;
    std::map<std::string, Value> values_;
    std::deque<std::string> order_;  // oldest first
};

}  // namespace quendle::testing
