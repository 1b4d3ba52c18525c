/*
 * Builds reservations, shared sections and page protection on mmap, memfd and mprotect. A range
 * from ReserveFixed starts inaccessible; Protect opens parts of it as private memory, and
 * MapSectionAt lays views of a section over it. Views of one section share their bytes, so a write
 * through the MapSectionAnywhere alias shows in the other views that cover the same offset.
 */
#include "platform/virtual_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unix/unix.h"

namespace platform {
namespace {

using unix_detail::ErrnoStatus;

int ToProt(Protection protection) {
  switch (protection) {
    case Protection::None:
      return PROT_NONE;
    case Protection::Read:
      return PROT_READ;
    case Protection::ReadWrite:
      return PROT_READ | PROT_WRITE;
  }
  // Reached only by a value outside the enumerators, such as 2, which then gives no access.
  return PROT_NONE;
}

void* ToPointer(uintptr_t address) { return reinterpret_cast<void*>(address); }

}  // namespace

Status ReserveFixed(uintptr_t address, uint64_t size, bool& placedElsewhere) {
  placedElsewhere = false;
  // NORESERVE: the 4 GiB must not count against the commit limit; pages are
  // charged only as they are made accessible and touched.
  void* placed = mmap(ToPointer(address), size, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (placed == MAP_FAILED) return ErrnoStatus("mmap of the reservation", errno);
  if (placed != ToPointer(address)) {
    // A kernel without MAP_FIXED_NOREPLACE treats the address as a hint only.
    munmap(placed, size);
    placedElsewhere = true;
    // A kernel that knows the flag reports EEXIST for an occupied range from mmap itself, so
    // callers see the same number either way.
    return ErrnoStatus("placing the reservation at its fixed address", EEXIST);
  }
  return Status::Ok();
}

Status CreateSection(uint64_t size, const char* debugName, Section& out) {
  const int fd = memfd_create(debugName, MFD_CLOEXEC);
  if (fd < 0) return ErrnoStatus("memfd_create", errno);
  // A new memfd is empty; growing it gives the section its size, and the added bytes read as zero.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    close(fd);
    return ErrnoStatus("sizing the shared-memory section", error);
  }
  // Written only after both steps succeed, so a failure leaves out as it was.
  out.handle = fd;
  out.size = size;
  return Status::Ok();
}

Status MapSectionAnywhere(const Section& section, uint8_t*& out) {
  void* view = mmap(nullptr, section.size, PROT_READ | PROT_WRITE, MAP_SHARED, section.handle, 0);
  if (view == MAP_FAILED) return ErrnoStatus("mmap of the section alias", errno);
  out = static_cast<uint8_t*>(view);
  return Status::Ok();
}

// Both address and offset have to be multiples of the page size, or mmap refuses.
Status MapSectionAt(const Section& section, uint64_t offset, uint64_t size, uintptr_t address) {
  // MAP_FIXED is meant here: the target is part of our own reservation.
  void* view = mmap(ToPointer(address), size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, section.handle,
                    static_cast<off_t>(offset));
  if (view == MAP_FAILED) return ErrnoStatus("mmap of a section view", errno);
  return Status::Ok();
}

Status ZeroSection(const Section& section) {
  // Punching a hole drops the pages while existing views stay mapped and read zeros afterwards.
  // The kernel accepts PUNCH_HOLE only together with KEEP_SIZE.
  if (fallocate(section.handle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(section.size)) !=
      0) {
    return ErrnoStatus("zeroing the section", errno);
  }
  return Status::Ok();
}

// mprotect refuses an address that is not page-aligned.
int ProtectRaw(uintptr_t address, uint64_t size, Protection protection) {
  if (mprotect(ToPointer(address), size, ToProt(protection)) != 0) return errno;
  return 0;
}

Status Protect(uintptr_t address, uint64_t size, Protection protection) {
  const int error = ProtectRaw(address, size, protection);
  if (error != 0) return ErrnoStatus("mprotect", error);
  return Status::Ok();
}

}  // namespace platform
