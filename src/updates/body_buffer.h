#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A downloaded body held whole in memory of its own. Large bodies live in an anonymous mapping
// that the kernel is asked to back with 2 MiB pages, so that a hundred megabytes cost a few
// dozen page faults instead of tens of thousands. The buffer grows by moving its pages to a
// larger mapping, never by copying them, and nothing is copied when it is handed on.
namespace krt::updates {

class BodyBuffer {
 public:
  BodyBuffer() = default;
  BodyBuffer(BodyBuffer&& other) noexcept;
  BodyBuffer& operator=(BodyBuffer&& other) noexcept;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;
  ~BodyBuffer();

  // Makes room for `announced` bytes in all, the length an answer announces. The length is
  // only a hint: a body may still turn out shorter or longer, and a length that cannot be
  // reserved, or is larger than the machine's memory, is ignored.
  void reserve_announced(std::uint64_t announced);

  // Adds `bytes` at the end. False when the memory cannot be had; the contents are then as
  // they were.
  [[nodiscard]] bool append(std::string_view bytes);

  const char* data() const { return m_data; }
  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  // The room reserved so far; what is not used of it costs address space, not memory.
  std::size_t capacity() const { return m_capacity; }
  std::string_view view() const { return {m_data, m_size}; }
  operator std::string_view() const { return view(); }

 private:
  [[nodiscard]] bool grow_to(std::size_t capacity);

  char* m_data = nullptr;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
};

}  // namespace krt::updates
