#pragma once

#include <sys/resource.h>

#include <expected>
#include <string>

// The limits the extractor puts on itself before it reads a document, so that a document that
// takes over the reading libraries still cannot reach the network, start programs, change
// files, signal other processes or take the machine's memory and time. Each holds for the rest
// of the process's life and for anything it starts; none can be lifted again.
namespace krt::text_extraction {

// Whether this is a build with AddressSanitizer, whose needs the confinement makes room for.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

struct ConfinementLimits {
  rlim_t address_space_bytes = rlim_t{768} << 20;  // RLIMIT_AS
  rlim_t cpu_seconds = 20;                         // RLIMIT_CPU
  rlim_t open_files = 32;                          // RLIMIT_NOFILE
};

// Confines the calling process, which must be single-threaded:
//
// Resource limits (soft and hard alike, so that they cannot be raised again; the filter below
// also refuses to set limits at all, which a process run as root could otherwise do):
//   RLIMIT_AS      `address_space_bytes`: allocations past it fail, which the extractor reports
//                  as out of memory. Left out in builds with AddressSanitizer, whose shadow
//                  memory alone reserves terabytes of address space.
//   RLIMIT_CPU     `cpu_seconds`: SIGXCPU ends the process then; a process that ignores it is
//                  killed (SIGKILL) one second later by the hard limit.
//   RLIMIT_FSIZE   0: no byte can be written to a regular file, standard output included.
//                  SIGXFSZ is ignored, so such a write fails (EFBIG) rather than killing.
//   RLIMIT_NOFILE  `open_files`: no more descriptors than that.
//   RLIMIT_CORE    0: no core dump that could hold the document's text.
//
// System calls, through a seccomp filter (libseccomp) that also sets no_new_privs; every
// other call is allowed. Calls of another architecture's ABI (32-bit calls on x86-64) kill
// the process.
//   the network: socket, socketpair, connect, bind, listen, accept, accept4 fail with EACCES;
//     without a socket, sending and receiving have nothing to work on
//   programs: execve and execveat fail with EPERM; so do fork, vfork and a clone that makes a
//     process rather than a thread (clone3 fails with ENOSYS, so that the C library falls
//     back to clone for threads)
//   changing files: open and openat for writing, creating or truncating (O_WRONLY, O_RDWR,
//     O_CREAT, O_TRUNC), openat2 (ENOSYS), creat, truncate, ftruncate, fallocate, and making,
//     removing, renaming, linking and changing the mode, owner, times or extended attributes
//     of files fail with EACCES
//   other processes: kill, tgkill and the queued signals aimed at any process but itself,
//     tkill, pidfd_open, pidfd_send_signal, pidfd_getfd, ptrace, process_vm_readv and
//     process_vm_writev fail with EPERM
//   limits: setrlimit, and prlimit64 that sets a limit or names another process, fail with
//     EPERM
//   terminals: ioctl TIOCSTI (which would type into a terminal) and TIOCLINUX fail with EPERM
//   kernel interfaces a reader never needs: io_uring (whose operations this filter would not
//     see), bpf, perf_event_open, userfaultfd, the key management calls, unshare, setns, and
//     the administrator's calls (mount and the new mount API, umount2, pivot_root, chroot,
//     swapon, swapoff, reboot, kexec and the module calls) fail with EPERM
// Builds with AddressSanitizer allow ptrace and clone, with which LeakSanitizer checks the
// process at exit.
//
// An error names the step that failed; the process may then be partly confined.
std::expected<void, std::string> confine_process(const ConfinementLimits& limits = {});

}  // namespace krt::text_extraction
