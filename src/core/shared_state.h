#pragma once
// One shared object per type for the life of the process: the first object stored for a type stays.
// Safe from any thread.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace brellwyn::core {

class SharedStateMap {
public:
    // Stores `value` unless an object of type T is already there; returns the stored one.
    template <class T>
    std::shared_ptr<T> put_shared_state(const std::shared_ptr<T>& value);
    // The stored object of type T, or nullptr.
    template <class T>
    [[nodiscard]] std::shared_ptr<T> find_shared_state() const;
    // Like find, but a missing object is a programming error (aborts with a message naming T).
    template <class T>
    [[nodiscard]] std::shared_ptr<T> get_shared_state() const;

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_objects;
};

}  // namespace brellwyn::core
#include "core/shared_state_impl.h"
