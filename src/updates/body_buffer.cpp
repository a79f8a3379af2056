#include "updates/body_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace krt::updates {
namespace {

// The size of the kernel's large pages on x86-64. Only regions aligned to it can be backed by
// them, so large buffers are mapped at such an address.
constexpr std::size_t kLargePage = std::size_t{2} * 1024 * 1024;
// The first room of a body whose length was not announced.
constexpr std::size_t kFirstRoom = std::size_t{256} * 1024;
// Far beyond any memory, and small enough that doubling and rounding cannot overflow.
constexpr std::size_t kLargestRoom = std::numeric_limits<std::size_t>::max() / 4;

std::size_t round_up(std::size_t value, std::size_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  return pages > 0 ? static_cast<std::size_t>(pages) * page_size()
                   : std::numeric_limits<std::size_t>::max();
}

// Room that is a whole number of pages, and of large pages once it is that big.
std::size_t room_for(std::size_t size) {
  return size >= kLargePage ? round_up(size, kLargePage) : round_up(size, page_size());
}

// A fresh private mapping of `size` bytes (a result of room_for), or nullptr. Large ones start
// on a large-page boundary: a larger region is mapped and the ends beyond the aligned part are
// given back.
char* map_room(std::size_t size) {
  if (size < kLargePage) {
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
  }
  if (size > std::numeric_limits<std::size_t>::max() - kLargePage) {
    return nullptr;
  }
  const std::size_t mapped_size = size + kLargePage;
  void* mapped =
      mmap(nullptr, mapped_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    return nullptr;
  }
  const auto address = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = round_up(address, kLargePage);
  if (const std::size_t head = aligned - address; head != 0) {
    munmap(mapped, head);
  }
  if (const std::size_t tail = address + mapped_size - (aligned + size); tail != 0) {
    munmap(reinterpret_cast<void*>(aligned + size), tail);
  }
  auto* room = reinterpret_cast<char*>(aligned);
  // Only advice: without large pages the buffer works the same, only with more page faults.
  madvise(room, size, MADV_HUGEPAGE);
  return room;
}

}  // namespace

BodyBuffer::BodyBuffer(BodyBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)) {
}

BodyBuffer& BodyBuffer::operator=(BodyBuffer&& other) noexcept {
  if (this != &other) {
    BodyBuffer old(std::move(*this));
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_capacity = std::exchange(other.m_capacity, 0);
  }
  return *this;
}

BodyBuffer::~BodyBuffer() {
  if (m_data != nullptr) {
    munmap(m_data, m_capacity);
  }
}

void BodyBuffer::reserve_announced(std::uint64_t announced) {
  if (announced <= m_capacity || announced > physical_memory() || announced > kLargestRoom) {
    return;
  }
  // A failure leaves the buffer as it was, to grow as the bytes arrive.
  static_cast<void>(grow_to(room_for(static_cast<std::size_t>(announced))));
}

bool BodyBuffer::append(std::string_view bytes) {
  if (bytes.size() > m_capacity - m_size) {
    if (bytes.size() > kLargestRoom || m_size > kLargestRoom - bytes.size()) {
      return false;
    }
    // Doubling keeps the number of moves small; room not yet written costs no memory.
    const std::size_t needed = m_size + bytes.size();
    const std::size_t doubled = std::min(m_capacity, kLargestRoom) * 2;
    if (!grow_to(room_for(std::max({needed, doubled, kFirstRoom})))) {
      return false;
    }
  }
  if (!bytes.empty()) {
    std::memcpy(m_data + m_size, bytes.data(), bytes.size());
  }
  m_size += bytes.size();
  return true;
}

bool BodyBuffer::grow_to(std::size_t capacity) {
  char* room = map_room(capacity);
  if (room == nullptr) {
    return false;
  }
  if (m_data != nullptr) {
    // Moves the written pages to the start of the new room, which replaces that part of it;
    // the page tables move, the bytes stay where they are in memory.
    void* moved = mremap(m_data, m_capacity, m_capacity, MREMAP_MAYMOVE | MREMAP_FIXED, room);
    if (moved == MAP_FAILED) {
      std::memcpy(room, m_data, m_size);
      munmap(m_data, m_capacity);
    }
  }
  m_data = room;
  m_capacity = capacity;
  return true;
}

}  // namespace krt::updates
