// Managed state: one shared value per type, registered once at start-up and
// looked up by the commands that declare it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace quorvanta::ui::webview {

class StateRegistry {
 public:
  // Registers `value` for its type; a second registration of a type is ignored
  // and answers false, as the first registration stays in force.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }

  // The registered value, or null when the type was never registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Takes the registered value out (at exit, so that its owner decides when it
  // goes); later `get` answers null.
  template <class T>
  std::shared_ptr<T> release() {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    auto value = std::static_pointer_cast<T>(std::move(it->second));
    values_.erase(it);
    return value;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace quorvanta::ui::webview
