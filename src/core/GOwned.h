#pragma once

// Owning pointers for GLib and GObject values. Only GLib is used here, so every layer may
// include this header. Adoption is explicit at each call: adopt() takes over a reference the
// caller already owns (a "transfer full" return), retain() adds one of its own.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

namespace mirel {

template<typename T>
class GRef {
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

template<typename T>
GRef<T> adopt_gref(T* ptr) { return GRef<T>::adopt(ptr); }
template<typename T>
GRef<T> retain_gref(T* ptr) { return GRef<T>::retain(ptr); }

struct GFreeDeleter {
    void operator()(void* ptr) const { g_free(ptr); }
};
struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GBytesDeleter {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct GStrvDeleter {
    void operator()(char** strv) const { g_strfreev(strv); }
};
struct GKeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};
struct GVariantDeleter {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct GMainLoopDeleter {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;
using GStrvPtr = std::unique_ptr<char*, GStrvDeleter>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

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

} // namespace mirel
