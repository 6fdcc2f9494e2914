// Process-wide state objects, registered once at start-up and looked up by
// type. Registration order is kept (start-up registers in a fixed order and
// tests check it); a type is registered at most once.
#pragma once
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace zelk {

class StateRegistry {
 public:
  // Registers `value` under its type. Answers false (and keeps the first
  // object) when that type is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mutex_);
    auto [it, inserted] = objects_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
    if (inserted) order_.push_back(std::type_index(typeid(T)));
    return inserted;
  }
  template <class T, class... Args>
  bool emplace(Args&&... args) {
    return manage(std::make_shared<T>(std::forward<Args>(args)...));
  }

  // The object of type T, or null before it is registered.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::shared_lock lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  std::vector<std::type_index> order() const {
    std::shared_lock lock(mutex_);
    return order_;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
  std::vector<std::type_index> order_;
};

}  // namespace zelk
