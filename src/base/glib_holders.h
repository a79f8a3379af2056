#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

// Owning holders for GLib, GObject and GIO values, so no reference is dropped or freed by hand.
namespace krt::base {

// A counted reference to a GObject: copying refs, destruction unrefs. `adopt` takes over a
// reference the caller already owns (what functions named *_new return); the constructor
// from a raw pointer takes a new reference and sinks floating ones.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  explicit GObjectPtr(T* object) : m_object(object) {
    if (m_object != nullptr) {
      g_object_ref_sink(m_object);
    }
  }
  static GObjectPtr adopt(T* object) {
    GObjectPtr holder;
    holder.m_object = object;
    return holder;
  }
  GObjectPtr(const GObjectPtr& other) : GObjectPtr(other.m_object) {}
  GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(m_object, other.m_object);
    return *this;
  }
  ~GObjectPtr() {
    if (m_object != nullptr) {
      g_object_unref(m_object);
    }
  }

  T* get() const { return m_object; }
  T* operator->() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }
  // Hands the reference to the caller.
  T* release() { return std::exchange(m_object, nullptr); }

 private:
  T* m_object = nullptr;
};

template <typename T>
GObjectPtr<T> adopt_gobject(T* object) {
  return GObjectPtr<T>::adopt(object);
}

// unique_ptr with the right free function for plain GLib values.
struct GLibDeleter {
  void operator()(GError* error) const { g_error_free(error); }
  void operator()(gchar* text) const { g_free(text); }
  void operator()(gchar** texts) const { g_strfreev(texts); }
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
  void operator()(GKeyFile* key_file) const { g_key_file_free(key_file); }
  void operator()(GUri* uri) const { g_uri_unref(uri); }
  void operator()(GList* list) const { g_list_free(list); }  // the list, not its elements
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
  void operator()(GSource* source) const { g_source_unref(source); }
  void operator()(GDBusNodeInfo* node) const { g_dbus_node_info_unref(node); }
};

template <typename T>
using GUniquePtr = std::unique_ptr<T, GLibDeleter>;

// Fills a GError** (or other C out-parameter) and hands ownership to the holder afterwards:
// `g_file_get_contents(path, &data, &size, out_ptr(error))`.
template <typename T>
class OutPtr {
 public:
  explicit OutPtr(GUniquePtr<T>& holder) : m_holder(holder) {}
  OutPtr(const OutPtr&) = delete;
  OutPtr& operator=(const OutPtr&) = delete;
  ~OutPtr() { m_holder.reset(m_raw); }
  operator T**() { return &m_raw; }

 private:
  GUniquePtr<T>& m_holder;
  T* m_raw = nullptr;
};

template <typename T>
OutPtr<T> out_ptr(GUniquePtr<T>& holder) {
  return OutPtr<T>(holder);
}

}  // namespace krt::base
