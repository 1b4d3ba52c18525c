#include "platform/fiber_stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unix/unix.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace platform {

Status AllocateFiberStack(uint64_t size, FiberStack& out) {
  const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t usable = (size + page - 1) / page * page;
  const uint64_t total = usable + page;
  // NORESERVE: stack pages are charged as they are touched, like a thread's.
  void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                       -1, 0);
  if (mapping == MAP_FAILED) return unix_detail::ErrnoStatus("mmap of a fiber stack", errno);
  if (mprotect(mapping, page, PROT_NONE) != 0) {
    const int error = errno;
    munmap(mapping, total);
    return unix_detail::ErrnoStatus("mprotect of a fiber stack's guard page", error);
  }
  out.mapping = static_cast<uint8_t*>(mapping);
  out.mappingSize = total;
  out.base = out.mapping + page;
  out.size = usable;
  return Status::Ok();
}

void FreeFiberStack(FiberStack& stack) {
  if (stack.mapping == nullptr) return;
#if defined(__SANITIZE_ADDRESS__)
  // Frames of a fiber that never finished leave poisoned redzones in the
  // shadow; memory mapped here later must not inherit them.
  ASAN_UNPOISON_MEMORY_REGION(stack.base, stack.size);
#endif
  munmap(stack.mapping, stack.mappingSize);
  stack = FiberStack{};
}

}  // namespace platform
