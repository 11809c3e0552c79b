#pragma once

// Owning pointers for GLib, GIO and libsecret values. Only GLib is needed here, so every layer
// may include this header. Ownership is explicit at each call: adopt() takes over a reference
// the caller already owns (a "transfer full" return), retain() adds one of its own, and sink()
// takes over a floating reference (or adds one to an object that is not floating).

#include "core/Result.h"

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string_view>
#include <utility>

namespace mirel {

template <typename T> class GRef {
public:
    GRef() = default;
    GRef(std::nullptr_t) { }
    GRef(const GRef& other)
        : m_ptr(other.m_ptr)
    {
        if (m_ptr)
            g_object_ref(m_ptr);
    }
    GRef(GRef&& other) noexcept
        : m_ptr(std::exchange(other.m_ptr, nullptr))
    {
    }
    ~GRef() { reset(); }

    GRef& operator=(GRef other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }

    static GRef adopt(T* ptr)
    {
        GRef ref;
        ref.m_ptr = ptr;
        return ref;
    }
    static GRef retain(T* ptr)
    {
        if (ptr)
            g_object_ref(ptr);
        return adopt(ptr);
    }
    static GRef sink(T* ptr)
    {
        if (ptr)
            g_object_ref_sink(ptr);
        return adopt(ptr);
    }

    void reset()
    {
        if (auto* ptr = std::exchange(m_ptr, nullptr))
            g_object_unref(ptr);
    }
    // Hands the reference to a callee that takes ownership ("transfer full" argument).
    T* leak() { return std::exchange(m_ptr, nullptr); }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr; }

private:
    T* m_ptr { nullptr };
};

template <typename T> GRef<T> adopt_gref(T* ptr) { return GRef<T>::adopt(ptr); }
template <typename T> GRef<T> retain_gref(T* ptr) { return GRef<T>::retain(ptr); }
template <typename T> GRef<T> sink_gref(T* ptr) { return GRef<T>::sink(ptr); }

// A unique owner that releases with the given C function, for the types that are not GObjects.
template <auto Release> struct GReleaser {
    template <typename T> void operator()(T* ptr) const { Release(ptr); }
};
template <typename T, auto Release> using GUnique = std::unique_ptr<T, GReleaser<Release>>;

inline void release_object_list(GList* list) { g_list_free_full(list, g_object_unref); }

using GCharPtr = GUnique<char, g_free>;
using GStrvPtr = GUnique<gchar*, g_strfreev>;
using GErrorPtr = GUnique<GError, g_error_free>;
using GBytesPtr = GUnique<GBytes, g_bytes_unref>;
using GVariantPtr = GUnique<GVariant, g_variant_unref>;
using GHashTablePtr = GUnique<GHashTable, g_hash_table_unref>;
using GUriPtr = GUnique<GUri, g_uri_unref>;
using GDirPtr = GUnique<GDir, g_dir_close>;
using GSourcePtr = GUnique<GSource, g_source_unref>;
using GMainLoopPtr = GUnique<GMainLoop, g_main_loop_unref>;
using GMainContextPtr = GUnique<GMainContext, g_main_context_unref>;
// A list whose elements are GObjects, each holding one reference ("transfer full" lists).
using GObjectListPtr = GUnique<GList, release_object_list>;

// Out-parameter helper for GError**: `GErrorPtr error; f(..., GErrorOut(error));`
class GErrorOut {
public:
    explicit GErrorOut(GErrorPtr& target)
        : m_target(target)
    {
    }
    ~GErrorOut() { m_target.reset(m_error); }
    operator GError**() { return &m_error; }

private:
    GErrorPtr& m_target;
    GError* m_error { nullptr };
};

// The failure a GLib call reported, or `fallback` when it reported none.
inline Error error_from(const GErrorPtr& error, std::string_view fallback)
{
    return Error::from(error ? std::string(error->message) : std::string(fallback));
}

// Disconnects a handler that the instance may already have dropped: disposing an object (a
// destroyed widget, say) removes all its handlers, and disconnecting one of them again by its
// id would be reported as a fault.
inline void disconnect_handler(gpointer instance, gulong& handler)
{
    if (instance && handler && g_signal_handler_is_connected(instance, handler))
        g_signal_handler_disconnect(instance, handler);
    handler = 0;
}

} // namespace mirel

#if defined(__SECRET_VALUE_H__)
namespace mirel {
using SecretValuePtr = GUnique<SecretValue, secret_value_unref>;
}
#endif
