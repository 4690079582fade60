#pragma once
// Template definitions for core/shared_state.h; include shared_state.h, not this file.
#include <typeinfo>

namespace brellwyn::core {

// Ends the process with a message naming the missing type.
[[noreturn]] void shared_state_missing(const std::type_info& type);

template <class T>
std::shared_ptr<T> SharedStateMap::put_shared_state(const std::shared_ptr<T>& value) {
    std::lock_guard lock(m_mutex);
    auto [it, inserted] = m_objects.try_emplace(std::type_index(typeid(T)), value);
    return std::static_pointer_cast<T>(it->second);
}

template <class T>
std::shared_ptr<T> SharedStateMap::find_shared_state() const {
    std::lock_guard lock(m_mutex);
    auto it = m_objects.find(std::type_index(typeid(T)));
    if (it == m_objects.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
}

template <class T>
std::shared_ptr<T> SharedStateMap::get_shared_state() const {
    auto found = find_shared_state<T>();
    if (!found) shared_state_missing(typeid(T));
    return found;
}

}  // namespace brellwyn::core
