/*
 * Confines the calling process in two stages: resource limits first, then a seccomp filter.
 * confine_process ignores SIGXFSZ, lowers each limit through set_limit and ends with
 * install_filter. That order is needed, because the loaded filter refuses the very calls that set
 * limits. The filter allows by default, and its rules are collected in a Filter object in user
 * space; nothing reaches the kernel until seccomp_load. The first failing step ends the work, and
 * its text from failure goes up to the caller.
 */
#include "text_extraction/confinement.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace krt::text_extraction {
namespace {

// Takes a positive errno value. libseccomp returns negative ones, so its callers negate them
// first: a status of -22 from seccomp_load reads "seccomp_load: Invalid argument (os error 22)".
std::string failure(std::string_view step, int error_number) {
  return std::string(step) + ": " + std::strerror(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

std::expected<void, std::string> set_limit(int resource, std::string_view name, rlim_t soft,
                                           rlim_t hard) {
  // The inherited hard limit is needed because an unprivileged process may not raise it; asking
  // for more would make setrlimit fail. Capping both values by it also keeps soft at or below
  // hard: 32 open files asked for under a hard limit of 16 gives 16 and 16.
  rlimit current{};
  if (::getrlimit(resource, &current) != 0) {
    return std::unexpected(failure(std::string("getrlimit ") + std::string(name), errno));
  }
  // A limit already below the one asked for stays: limits only ever go down here.
  const rlimit wanted{std::min(soft, current.rlim_max), std::min(hard, current.rlim_max)};
  if (::setrlimit(resource, &wanted) != 0) {
    return std::unexpected(failure(std::string("setrlimit ") + std::string(name), errno));
  }
  return {};
}

// scmp_filter_ctx is a plain void pointer, so the unique_ptr needs this deleter; it is not called
// for a null context. Releasing the context after loading leaves the kernel's copy of the filter
// in force.
struct FilterReleaser {
  void operator()(void* filter) const { seccomp_release(filter); }
};

class Filter {
 public:
  // The default action allows, so a call that matches no rule goes through. A null context means
  // failure, which valid() must rule out before refuse is used.
  Filter() : m_filter(seccomp_init(SCMP_ACT_ALLOW)) {}

  bool valid() const { return m_filter != nullptr; }
  scmp_filter_ctx get() const { return m_filter.get(); }

  // Makes the call `name` fail with `error_number`, always or when `comparisons` hold (all of
  // them). A call this architecture does not have needs no rule.
  std::expected<void, std::string> refuse(const char* name, int error_number,
                                          std::initializer_list<scmp_arg_cmp> comparisons = {}) {
    const int number = seccomp_syscall_resolve_name(name);
    if (number < 0) {
      return {};
    }
    // The array form fits a number of comparisons known only at run time. Comparisons within one
    // rule must all hold, while separate rules for the same call each refuse on their own; callers
    // that need "or" therefore add several rules.
    const int status = seccomp_rule_add_array(
        m_filter.get(), SCMP_ACT_ERRNO(static_cast<std::uint32_t>(error_number)), number,
        static_cast<unsigned>(comparisons.size()),
        comparisons.size() == 0 ? nullptr : comparisons.begin());
    if (status < 0) {
      return std::unexpected(failure(std::string("seccomp rule for ") + name, -status));
    }
    return {};
  }

 private:
  std::unique_ptr<void, FilterReleaser> m_filter;
};

std::expected<void, std::string> install_filter() {
  Filter filter;
  if (!filter.valid()) {
    return std::unexpected(std::string("seccomp_init failed"));
  }
  // The process id becomes a constant inside the filter, so it must be taken in the process that
  // is to be confined.
  const auto self = static_cast<scmp_datum_t>(::getpid());
  std::expected<void, std::string> status;
  // Keeps the first error and skips the rules after it, so the long lists below need a single
  // check of status, before anything is loaded.
  const auto refuse = [&](const char* name, int error_number,
                          std::initializer_list<scmp_arg_cmp> comparisons = {}) {
    if (status) {
      status = filter.refuse(name, error_number, comparisons);
    }
  };

  for (const char* name :
       {"socket", "socketpair", "connect", "bind", "listen", "accept", "accept4"}) {
    refuse(name, EACCES);
  }

  for (const char* name : {"execve", "execveat", "fork", "vfork"}) {
    refuse(name, EPERM);
  }
  // clone3 passes its flags in a structure in memory, which a seccomp filter cannot read, so
  // threads and processes cannot be told apart there as they can for clone.
  refuse("clone3", ENOSYS);
  if (!kAddressSanitizer) {
    // Matches when the CLONE_THREAD bit of the flags is clear, that is, when the call would make a
    // new process.
    refuse("clone", EPERM, {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)});
    refuse("ptrace", EPERM);
  }

  // One rule for each flag, so that any one of them is enough: O_WRONLY | O_CREAT is refused,
  // O_RDONLY | O_CLOEXEC matches none and passes. O_RDONLY is zero and has no bit to test. write
  // itself has no rule, since the extracted text leaves through standard output.
  constexpr scmp_datum_t kWriting[] = {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC};
  for (const scmp_datum_t flag : kWriting) {
    refuse("open", EACCES, {SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag)});
    refuse("openat", EACCES, {SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag)});
  }
  // The flags of openat2 lie in a structure behind a pointer, out of the filter's sight.
  refuse("openat2", ENOSYS);
  for (const char* name : {"creat",
                           "truncate",
                           "ftruncate",
                           "fallocate",
                           "unlink",
                           "unlinkat",
                           "rename",
                           "renameat",
                           "renameat2",
                           "mkdir",
                           "mkdirat",
                           "rmdir",
                           "link",
                           "linkat",
                           "symlink",
                           "symlinkat",
                           "mknod",
                           "mknodat",
                           "chmod",
                           "fchmod",
                           "fchmodat",
                           "chown",
                           "fchown",
                           "lchown",
                           "fchownat",
                           "utime",
                           "utimes",
                           "utimensat",
                           "futimesat",
                           "setxattr",
                           "lsetxattr",
                           "fsetxattr",
                           "removexattr",
                           "lremovexattr",
                           "fremovexattr",
                           "name_to_handle_at",
                           "open_by_handle_at"}) {
    refuse(name, EACCES);
  }

  // Signals to the process itself stay possible, which abort() relies on. Process id 0, the
  // caller's group, differs from self and is refused.
  refuse("kill", EPERM, {SCMP_A0(SCMP_CMP_NE, self)});
  refuse("tgkill", EPERM, {SCMP_A0(SCMP_CMP_NE, self)});
  refuse("rt_sigqueueinfo", EPERM, {SCMP_A0(SCMP_CMP_NE, self)});
  refuse("rt_tgsigqueueinfo", EPERM, {SCMP_A0(SCMP_CMP_NE, self)});
  // Resource limits can be read (the C library's getrlimit is prlimit64 without a new limit)
  // but not set: a process with CAP_SYS_RESOURCE could raise them again.
  refuse("prlimit64", EPERM, {SCMP_A0(SCMP_CMP_NE, 0)});
  // The third argument points to the new limit; null means that the call only reads. Together with
  // the rule above, only process id 0 with a null pointer passes.
  refuse("prlimit64", EPERM, {SCMP_A2(SCMP_CMP_NE, 0)});
  refuse("setrlimit", EPERM);
  // tkill names a thread without its process, so there is no process id to compare with self.
  for (const char* name : {"tkill", "pidfd_open", "pidfd_send_signal", "pidfd_getfd",
                           "process_vm_readv", "process_vm_writev"}) {
    refuse(name, EPERM);
  }

  // A terminal the process can still open (its controlling one) must not be handed input.
  refuse("ioctl", EPERM, {SCMP_A1(SCMP_CMP_EQ, TIOCSTI)});
  refuse("ioctl", EPERM, {SCMP_A1(SCMP_CMP_EQ, TIOCLINUX)});

  for (const char* name : {"io_uring_setup",
                           "io_uring_enter",
                           "io_uring_register",
                           "bpf",
                           "perf_event_open",
                           "userfaultfd",
                           "add_key",
                           "request_key",
                           "keyctl",
                           "unshare",
                           "setns",
                           "mount",
                           "umount2",
                           "fsopen",
                           "fsconfig",
                           "fsmount",
                           "fspick",
                           "move_mount",
                           "open_tree",
                           "mount_setattr",
                           "pivot_root",
                           "chroot",
                           "swapon",
                           "swapoff",
                           "reboot",
                           "kexec_load",
                           "kexec_file_load",
                           "init_module",
                           "finit_module",
                           "delete_module"}) {
    refuse(name, EPERM);
  }
  if (!status) {
    return status;
  }

  // A call of another ABI (32-bit calls on x86-64) ends the whole process, not only its thread.
  if (const int set =
          seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
      set < 0) {
    return std::unexpected(failure("seccomp action for other architectures", -set));
  }
  // no_new_privs is libseccomp's default; asked for by name so that it cannot silently go.
  if (const int set = seccomp_attr_set(filter.get(), SCMP_FLTATR_CTL_NNP, 1); set < 0) {
    return std::unexpected(failure("seccomp no_new_privs", -set));
  }
  // Without thread synchronisation the filter covers the calling thread and the threads it starts
  // later, hence the need to be single-threaded here.
  if (const int loaded = seccomp_load(filter.get()); loaded < 0) {
    return std::unexpected(failure("seccomp_load", -loaded));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> confine_process(const ConfinementLimits& limits) {
  // A write past RLIMIT_FSIZE then fails with EFBIG instead of ending the process.
  if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
    return std::unexpected(failure("ignoring SIGXFSZ", errno));
  }
  struct Limit {
    int resource;
    std::string_view name;
    rlim_t soft;
    rlim_t hard;
  };
  // The CPU limit is the one whose hard value lies above the soft one: 20 seconds give 20 and 21,
  // which leaves SIGXCPU a second to act before SIGKILL.
  const Limit wanted[] = {
      {RLIMIT_CORE, "RLIMIT_CORE", 0, 0},
      {RLIMIT_FSIZE, "RLIMIT_FSIZE", 0, 0},
      {RLIMIT_NOFILE, "RLIMIT_NOFILE", limits.open_files, limits.open_files},
      {RLIMIT_CPU, "RLIMIT_CPU", limits.cpu_seconds, limits.cpu_seconds + 1},
      {RLIMIT_AS, "RLIMIT_AS", limits.address_space_bytes, limits.address_space_bytes},
  };
  for (const Limit& limit : wanted) {
    if (limit.resource == RLIMIT_AS && kAddressSanitizer) {
      continue;
    }
    if (auto set = set_limit(limit.resource, limit.name, limit.soft, limit.hard); !set) {
      return set;
    }
  }
  return install_filter();
}

}  // namespace krt::text_extraction
