#pragma once
// The one include of GTK, WebKitGTK, libsoup and GIO for the Linux backend, and the small
// differences between toolkit versions. Included from linux/*.cpp only.
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

// The script-message handler with replies arrived in WebKitGTK 2.40.
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or newer is needed for replies to script messages"
#endif

namespace brellwyn::platform::gtk {

// Owns one GObject reference.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* object) : m_object(object) {}  // takes the reference
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : m_object(other.release()) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Ref() { reset(); }
    [[nodiscard]] T* get() const { return m_object; }
    T* release() {
        T* object = m_object;
        m_object = nullptr;
        return object;
    }
    void reset(T* object = nullptr) {
        if (m_object) g_object_unref(m_object);
        m_object = object;
    }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

}  // namespace brellwyn::platform::gtk
