// ClamMaps: the cache of libclamav's small anonymous maps, and the
// process's mmap64 and munmap that send libclamav's calls to it.
#include "clammaps.h"

#include <link.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>

namespace {

constexpr size_t kSmallestClass = 16 * 1024;

void* KernelMap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  const long r = ::syscall(SYS_mmap, addr, length, prot, flags, fd, offset);
  return r == -1 ? MAP_FAILED : reinterpret_cast<void*>(r);
}

int KernelUnmap(void* addr, size_t length) { return static_cast<int>(::syscall(SYS_munmap, addr, length)); }

size_t PageRounded(size_t length) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (length + page - 1) / page * page;
}

}  // namespace

size_t AnonymousMapCache::SizeClass(size_t length) {
  size_t size = kSmallestClass;
  while (size < length) size <<= 1;
  return size;
}

AnonymousMapCache::~AnonymousMapCache() {
  for (int i = 0; i < m_keptCount; ++i) KernelUnmap(m_kept[i].addr, m_kept[i].size);
}

void* AnonymousMapCache::Map(size_t length) {
  const int kProt = PROT_READ | PROT_WRITE;
  const int kFlags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (length == 0 || length > kMapKeptLimit) return KernelMap(nullptr, length, kProt, kFlags, -1, 0);
  const size_t size = SizeClass(length);
  void* addr = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < m_keptCount; ++i) {
      if (m_kept[i].size != size || m_liveCount == kLiveMax) continue;
      addr = m_kept[i].addr;
      m_kept[i] = m_kept[--m_keptCount];
      m_counts.keptBytes -= size;
      ++m_counts.reused;
      m_live[m_liveCount++] = Region{addr, length, size};
      break;
    }
  }
  if (addr) {
    // As the kernel would hand it out: the holder before may have made
    // part of it read-only, and left its bytes.
    ::mprotect(addr, size, kProt);
    std::memset(addr, 0, length);
    return addr;
  }
  addr = KernelMap(nullptr, size, kProt, kFlags, -1, 0);
  if (addr == MAP_FAILED) return addr;
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_counts.made;
  if (m_liveCount < kLiveMax) {
    m_live[m_liveCount++] = Region{addr, length, size};
  } else {
    // Not followed: its tail past the pages asked for goes now, and the
    // rest when its holder unmaps it.
    const size_t used = PageRounded(length);
    if (used < size) KernelUnmap(static_cast<char*>(addr) + used, size - used);
  }
  return addr;
}

bool AnonymousMapCache::Unmap(void* addr, size_t length, int& result) {
  // Every map of this cache the range touches: one unmap may span more.
  Region touched[kLiveMax];
  int touchedCount = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const char* from = static_cast<const char*>(addr);
    for (int i = 0; i < m_liveCount;) {
      const char* start = static_cast<const char*>(m_live[i].addr);
      if (from < start + m_live[i].size && start < from + length) {
        touched[touchedCount++] = m_live[i];
        m_live[i] = m_live[--m_liveCount];
      } else {
        ++i;
      }
    }
    if (touchedCount == 0) return false;
    const Region& region = touched[0];
    if (touchedCount == 1 && addr == region.addr && length == region.asked && m_keptCount < kKeptMax &&
        m_counts.keptBytes + region.size <= kMapKeptBytes) {
      m_kept[m_keptCount++] = region;
      m_counts.keptBytes += region.size;
      result = 0;
      return true;
    }
    m_counts.unmapped += static_cast<uint64_t>(touchedCount);
  }
  // Given back: first the rest of each class its holder never knew of,
  // while it is still this cache's alone, then what was asked for (the
  // holder's own later unmaps of what it keeps of a part are then the
  // kernel's).
  for (int i = 0; i < touchedCount; ++i) {
    const size_t used = PageRounded(touched[i].asked);
    if (used < touched[i].size) KernelUnmap(static_cast<char*>(touched[i].addr) + used, touched[i].size - used);
  }
  result = KernelUnmap(addr, length);
  return true;
}

AnonymousMapCache::Counts AnonymousMapCache::Totals() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_counts;
}

namespace {

// Set once by Start: libclamav's executable segments.
std::atomic<bool> gStarted{false};
uintptr_t gLibraryCode[4][2];
int gLibraryCodeCount = 0;

// Never destroyed: libclamav may still unmap while the process ends.
AnonymousMapCache& ProcessCache() {
  alignas(AnonymousMapCache) static unsigned char storage[sizeof(AnonymousMapCache)];
  static AnonymousMapCache* cache = ::new (storage) AnonymousMapCache;
  return *cache;
}

bool FromLibrary(const void* caller) {
  const auto at = reinterpret_cast<uintptr_t>(caller);
  for (int i = 0; i < gLibraryCodeCount; ++i)
    if (at >= gLibraryCode[i][0] && at < gLibraryCode[i][1]) return true;
  return false;
}

}  // namespace

namespace clammaps {

void Start(const void* inLibrary) {
  static std::once_flag once;
  std::call_once(once, [inLibrary] {
    // The object with inLibrary in one of its executable segments: all of
    // those are where libclamav's calls come from.
    auto segments = [](dl_phdr_info* object, size_t, void* at) {
      auto executable = [object](int i) {
        return object->dlpi_phdr[i].p_type == PT_LOAD && (object->dlpi_phdr[i].p_flags & PF_X);
      };
      auto holds = [object](int i, uintptr_t where) {
        const uintptr_t from = object->dlpi_addr + object->dlpi_phdr[i].p_vaddr;
        return where >= from && where < from + object->dlpi_phdr[i].p_memsz;
      };
      bool isIt = false;
      for (int i = 0; i < object->dlpi_phnum; ++i)
        isIt = isIt || (executable(i) && holds(i, reinterpret_cast<uintptr_t>(at)));
      if (!isIt) return 0;
      for (int i = 0; i < object->dlpi_phnum && gLibraryCodeCount < 4; ++i) {
        if (!executable(i)) continue;
        gLibraryCode[gLibraryCodeCount][0] = object->dlpi_addr + object->dlpi_phdr[i].p_vaddr;
        gLibraryCode[gLibraryCodeCount][1] = gLibraryCode[gLibraryCodeCount][0] + object->dlpi_phdr[i].p_memsz;
        ++gLibraryCodeCount;
      }
      return 1;
    };
    ::dl_iterate_phdr(segments, const_cast<void*>(inLibrary));
    if (gLibraryCodeCount == 0) return;
    ProcessCache();
    gStarted.store(true, std::memory_order_release);
  });
}

AnonymousMapCache::Counts Totals() {
  if (!gStarted.load(std::memory_order_acquire)) return {};
  return ProcessCache().Totals();
}

}  // namespace clammaps

// The process's own: libclamav's calls come here through its PLT, and so
// does every other library's, which goes on to the kernel unchanged.
extern "C" {

__attribute__((visibility("default"))) void* mmap64(void* addr, size_t length, int prot, int flags, int fd,
                                                     off_t offset) noexcept {
  if (gStarted.load(std::memory_order_acquire) && !addr && fd == -1 && offset == 0 &&
      prot == (PROT_READ | PROT_WRITE) && flags == (MAP_PRIVATE | MAP_ANONYMOUS) && length <= kMapKeptLimit &&
      FromLibrary(__builtin_return_address(0)))
    return ProcessCache().Map(length);
  return KernelMap(addr, length, prot, flags, fd, offset);
}

__attribute__((visibility("default"))) int munmap(void* addr, size_t length) noexcept {
  int result = 0;
  if (gStarted.load(std::memory_order_acquire) && ProcessCache().Unmap(addr, length, result)) return result;
  return KernelUnmap(addr, length);
}

}  // extern "C"
