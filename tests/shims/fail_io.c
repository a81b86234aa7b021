/* A preload library for end-to-end tests that makes host calls fail or the process die.

   By name suffix, on every call (the first tests):
     BEX_FAIL_{WRITE,READ}_SUFFIX, BEX_FAIL_{WRITE,READ}_ERRNO: write() or read() on a descriptor
     whose path ends with the suffix fails with the errno (EIO by default).

   By count, for calls on paths at or below BEX_SHIM_ROOT (canonical, no trailing "/"):
     BEX_SHIM_LOG=file       appends "kind index path" for each such call; " FAILED" marks a
                             failed one. index counts the calls of that kind from 1.
     BEX_FAIL_CALL=kind, BEX_FAIL_INDEX=k, BEX_FAIL_ERRNO=e
                             the k-th call of that kind fails with e; with BEX_FAIL_STICKY=1
                             every later call of that kind on the same path fails too.
     BEX_KILL_AFTER=n        the process gets SIGKILL right after the n-th such call.

   Kinds: open, create (any open with O_CREAT), openat, openat2, stat, lstat, fstat, fstatat,
   statx, opendir, fdopendir, readdir, closedir, readlink, readlinkat, getxattr, fgetxattr, read,
   write, lseek, ftruncate, close, flistxattr, fchown, fchmod, renameat (logged with the new
   name's path), unlinkat; openat, openat2, newfstatat and faccessat2 also when made through
   syscall(). A failed close still closes the descriptor, as Linux does. A path under
   /proc/self/fd counts as the file it stands for.

   The identity calls getgroups, setgroups, setfsuid and setfsgid have no path: they are counted
   whenever BEX_SHIM_ROOT is set, logged with the path "-". A failed setfsuid or setfsgid
   changes nothing and gives the id in force, as the kernel does. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

/* Defines functions under the names of host calls, so that a preloaded copy is found before the C
   library's own. A wrapper works out the path its call concerns, asks counted_call whether to
   fail, and otherwise forwards to the next definition through real_function. It then saves errno,
   gives after_call the chance to kill the process, and restores errno, so that the caller sees the
   outcome of the real call. The counters, the sticky path and the log descriptor are static and
   belong to one process. The shim's own readlink, open, write and close go through REAL, which
   keeps them out of the counts and prevents endless recursion. */
#define REAL(name) real_function(#name)

/* The next definition of a function, as a pointer that casts to any function type. */
typedef void (*any_function)(void);
/* RTLD_NEXT searches only the objects after this library in lookup order, so the result is the
   wrapped function and not the wrapper itself. Without a next definition there is nothing to
   forward to, and the process aborts. */
static any_function real_function(const char* name) {
  void* address = dlsym(RTLD_NEXT, name);
  if (address == NULL) abort();
  any_function function;
  /* ISO C defines no conversion from an object pointer to a function pointer, so the bits are
     copied instead of cast. */
  memcpy(&function, &address, sizeof function);
  return function;
}

/* --- by suffix --- */

static int chosen_errno(const char* variable) {
  /* The value must be a decimal number: atoi turns a symbolic name such as ENOENT into 0. */
  const char* value = getenv(variable);
  return value != NULL ? atoi(value) : EIO;
}

typedef ssize_t (*readlink_call)(const char*, char*, size_t);

/* Asks the kernel for the descriptor's current path by reading its link under /proc/self/fd. Gives
   1 on success; on failure it gives 0 and an empty path, which below_root then rejects.
   Descriptors without a file, such as pipes, yield link text like "pipe:[123]", which lies below
   no absolute root. */
static int fd_path(int fd, char* path, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  /* readlink writes no terminator, so one byte is held back for it. The real function is called
     because the wrapper would count this lookup and come back here. */
  const ssize_t length = ((readlink_call)REAL(readlink))(link, path, size - 1);
  if (length < 0) {
    path[0] = '\0';
    return 0;
  }
  path[length] = '\0';
  return 1;
}

static int path_ends_with(int fd, const char* suffix) {
  char path[4096];
  if (!fd_path(fd, path, sizeof path)) return 0;
  const size_t length = strlen(path);
  const size_t suffix_length = strlen(suffix);
  /* The length test comes first so that the pointer cannot land before the start of path. For
     "/tmp/a/DIR1.HED" (15 characters) and the suffix ".HED" (4), the comparison starts at offset
     11. */
  return length >= suffix_length && strcmp(path + length - suffix_length, suffix) == 0;
}

/* call is the upper-case part of the variable names: "WRITE" leads to BEX_FAIL_WRITE_SUFFIX and
   BEX_FAIL_WRITE_ERRNO. This check does not look at BEX_SHIM_ROOT, and it sets errno only when the
   call is to fail. */
static int fails_by_suffix(const char* call, int fd) {
  char variable[64];
  snprintf(variable, sizeof variable, "BEX_FAIL_%s_SUFFIX", call);
  const char* suffix = getenv(variable);
  /* An empty suffix would match any path, so it counts as not set. */
  if (suffix == NULL || *suffix == '\0' || !path_ends_with(fd, suffix)) return 0;
  snprintf(variable, sizeof variable, "BEX_FAIL_%s_ERRNO", call);
  errno = chosen_errno(variable);
  return 1;
}

/* --- by count --- */

static const char* const KINDS[] = {
    "open",       "create",   "openat",    "openat2",    "stat",     "lstat",    "fstat",
    "fstatat",    "statx",    "opendir",   "fdopendir",  "readdir",  "closedir", "readlink",
    "readlinkat", "getxattr", "fgetxattr", "faccessat2", "read",     "write",    "lseek",
    "ftruncate",  "close",    "getgroups", "setgroups",  "setfsuid", "setfsgid", "flistxattr",
    "fchown",     "fchmod",   "renameat",  "unlinkat"};
/* Taken from the table, so that calls_of_kind grows along with KINDS. */
enum { KIND_COUNT = sizeof KINDS / sizeof KINDS[0] };

/* Indexed like KINDS. A forked child goes on from a copy of these numbers, while a program started
   by exec begins again at 0. */
static unsigned long calls_of_kind[KIND_COUNT];
/* The total over all kinds, which BEX_KILL_AFTER is compared with; calls chosen to fail add to it
   too. */
static unsigned long calls_in_all;
/* Empty until the chosen call has failed with BEX_FAIL_STICKY=1; from then on it holds that call's
   path. */
static char sticky_path[4096];
/* Stays -1 until the first line is logged, then remains open for the life of the process. */
static int log_fd = -1;

/* The kind must be spelled exactly as in KINDS. A new wrapper whose kind is not in the table
   aborts at its first call below the root, rather than going uncounted. */
static int kind_number(const char* kind) {
  for (int i = 0; i < KIND_COUNT; ++i) {
    if (strcmp(KINDS[i], kind) == 0) return i;
  }
  abort();
}

static int below_root(const char* path) {
  const char* root = getenv("BEX_SHIM_ROOT");
  if (root == NULL || *root == '\0') return 0;
  if (strcmp(path, "-") == 0) return 1; /* an identity call */
  const size_t length = strlen(root);
  /* The character after the prefix must end the path or start a new component: with the root
     "/tmp/t", both "/tmp/t" and "/tmp/t/a" match, but "/tmp/tx" does not. A root written as
     "/tmp/t/" would not match "/tmp/t/a", since the next character is "a". */
  return strncmp(path, root, length) == 0 && (path[length] == '\0' || path[length] == '/');
}

/* Builds the path that a dirfd and name pair stands for, by text alone: symbolic links and ".." in
   name are kept. With the base "/r", the name "sub/../a" becomes "/r/sub/../a", and that is the
   form which is compared, logged and remembered as sticky. */
static void at_path(int dirfd, const char* name, char* path, size_t size) {
  /* A null name gives an empty path, so the call is not counted and the real function deals with
     the null. */
  if (name == NULL) {
    path[0] = '\0';
    return;
  }
  /* The prefix has 14 characters, so name + 14 is where the number starts: "/proc/self/fd/7" gives
     the path of descriptor 7. atoi stops at the first character that is no digit. */
  if (strncmp(name, "/proc/self/fd/", 14) == 0) {
    fd_path(atoi(name + 14), path, size);
    return;
  }
  /* An absolute name makes dirfd irrelevant, as it does for the kernel. */
  if (name[0] == '/') {
    snprintf(path, size, "%s", name);
    return;
  }
  char base[4096];
  if (dirfd == AT_FDCWD) {
    if (getcwd(base, sizeof base) == NULL) base[0] = '\0';
  } else {
    fd_path(dirfd, base, sizeof base);
  }
  /* An empty name (used with AT_EMPTY_PATH) and "." both mean the base itself. Joining them would
     give "/r/" or "/r/.", which would not equal the "/r" that fd_path reports for the same
     directory, and a sticky failure compares the text. */
  if (*name == '\0' || strcmp(name, ".") == 0) {
    snprintf(path, size, "%s", base);
  } else {
    snprintf(path, size, "%s/%s", base, name);
  }
}

/* Appends one line, opening the log on first use. It can change errno, so a caller that needs
   errno must set it afterwards. */
static void log_call(const char* kind, unsigned long index, const char* path, int failed) {
  const char* log = getenv("BEX_SHIM_LOG");
  if (log == NULL || *log == '\0') return;
  typedef int (*open_call)(const char*, int, ...);
  typedef ssize_t (*write_call)(int, const void*, size_t);
  typedef int (*close_call)(int);
  if (log_fd < 0) {
    /* O_APPEND puts the lines of several processes at the end of the file, so none overwrites
       another's. O_CLOEXEC keeps the descriptor from leaking into programs the process starts. */
    const int fd = ((open_call)REAL(open))(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    /* The line is dropped, and since log_fd is still -1 the next counted call tries to open the
       log again. */
    if (fd < 0) return;
    /* Far above the descriptors the program gets, so that it sees the numbers it would. */
    log_fd = fcntl(fd, F_DUPFD_CLOEXEC, 900);
    ((close_call)REAL(close))(fd);
  }
  /* Room for a path of up to 4095 characters plus the kind, the index and " FAILED", so the line
     is not cut and length stays within the buffer. */
  char line[4200];
  const int length =
      snprintf(line, sizeof line, "%s %lu %s%s\n", kind, index, path, failed ? " FAILED" : "");
  if (length > 0) ((write_call)REAL(write))(log_fd, line, (size_t)length);
}

/* Counts a call on path and decides its fate: 1 when it is to fail (errno is set). */
static int counted_call(const char* kind, const char* path) {
  /* Calls elsewhere, such as those on system files, leave the counters alone, so indexes depend
     only on what the program does below the root. */
  if (!below_root(path)) return 0;
  const int number = kind_number(kind);
  /* Incremented before use, so the first call has index 1 and BEX_FAIL_INDEX=0 matches nothing. */
  const unsigned long index = ++calls_of_kind[number];
  ++calls_in_all;
  int fail = 0;
  const char* chosen = getenv("BEX_FAIL_CALL");
  if (chosen != NULL && strcmp(chosen, kind) == 0) {
    const char* at = getenv("BEX_FAIL_INDEX");
    const char* sticky = getenv("BEX_FAIL_STICKY");
    /* With BEX_FAIL_CALL=read and BEX_FAIL_INDEX=3, the first two counted reads pass and the third
       fails. Reads on different files share this one count. */
    if (at != NULL && strtoul(at, NULL, 10) == index) {
      fail = 1;
      if (sticky != NULL && strcmp(sticky, "1") == 0) {
        snprintf(sticky_path, sizeof sticky_path, "%s", path);
      }
    } else if (sticky_path[0] != '\0' && strcmp(sticky_path, path) == 0) {
      /* A later call of the chosen kind on the remembered path. Earlier calls on that path passed,
         because sticky_path was still empty then. */
      fail = 1;
    }
  }
  /* Logged before the real call is made, so the line is already written if after_call kills the
     process. " FAILED" therefore marks a failure chosen here, not an error that the real call
     returns. */
  log_call(kind, index, path, fail);
  /* Set last, because opening or writing the log may have changed errno. */
  if (fail) errno = chosen_errno("BEX_FAIL_ERRNO");
  return fail;
}

/* Right after a counted call has done its work. */
static void after_call(const char* path) {
  /* Without this test, a call outside the root would also kill the process whenever the total
     happened to stand at the chosen number. */
  if (!below_root(path)) return;
  const char* kill_after = getenv("BEX_KILL_AFTER");
  if (kill_after != NULL && strtoul(kill_after, NULL, 10) == calls_in_all) {
    /* SIGKILL cannot be caught, so no exit handlers run and no stdio buffers are flushed. What the
       real call did has taken effect, but the program never sees its result. */
    kill(getpid(), SIGKILL);
  }
}

/* Leaves the path in the caller's buffer for after_call. It must run before the descriptor is
   closed, as the link under /proc/self/fd is gone afterwards. */
static int fd_call(const char* kind, int fd, char* path, size_t size) {
  fd_path(fd, path, size);
  return counted_call(kind, path);
}

/* --- opening --- */

typedef int (*openat_call)(int, const char*, int, ...);

/* real_name is the symbol to forward to, while kind is the name to count under. They differ for
   the 64-bit forms: open64 forwards to "open64" but counts as "open", so an index does not depend
   on which symbol the program was linked with. */
static int open_at(const char* real_name, int dirfd, const char* name, int flags, mode_t mode,
                   const char* kind) {
  char path[4096];
  at_path(dirfd, name, path, sizeof path);
  if (counted_call((flags & O_CREAT) != 0 ? "create" : kind, path)) return -1;
  int fd;
  /* Six characters match both "openat" and "openat64", which take a dirfd first; "open" and
     "open64" fall to the other signature. */
  if (strncmp(real_name, "openat", 6) == 0) {
    fd = ((openat_call)real_function(real_name))(dirfd, name, flags, mode);
  } else {
    fd = ((int (*)(const char*, int, ...))real_function(real_name))(name, flags, mode);
  }
  /* after_call runs library code of its own, so the errno of the real call is put back before
     returning. */
  const int saved = errno;
  after_call(path);
  errno = saved;
  return fd;
}

/* The mode is an optional argument that callers supply when a file may be created, so the flags
   decide whether it is fetched. Otherwise 0 is passed on. */
static mode_t mode_argument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char* name, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_at("open", AT_FDCWD, name, flags, mode, "open");
}

/* A separate symbol in the C library, used by programs built for large files; without this wrapper
   their opens would go uncounted. */
int open64(const char* name, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_at("open64", AT_FDCWD, name, flags, mode, "open");
}

int openat(int dirfd, const char* name, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_at("openat", dirfd, name, flags, mode, "openat");
}

int openat64(int dirfd, const char* name, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_at("openat64", dirfd, name, flags, mode, "openat");
}

/* Catches the calls that reach the kernel without a named libc wrapper. Arguments are handled as
   six longs, the most a Linux system call takes. */
long syscall(long number, ...) {
  va_list arguments;
  va_start(arguments, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(arguments, long);
  va_end(arguments);
  typedef long (*syscall_call)(long, ...);
  const syscall_call real_syscall = (syscall_call)REAL(syscall);
  /* The path calls that code may make through syscall(); others pass untouched. */
  const char* kind = NULL;
  /* The arguments of openat are dirfd, name, flags and mode, so a[2] holds the flags. As in
     open_at, O_CREAT turns the kind into "create". */
  if (number == SYS_openat) kind = (a[2] & O_CREAT) != 0 ? "create" : "openat";
#ifdef SYS_newfstatat
  if (number == SYS_newfstatat) kind = "fstatat";
#endif
#ifdef SYS_faccessat2
  if (number == SYS_faccessat2) kind = "faccessat2";
#endif
#ifdef SYS_openat2
  if (number == SYS_openat2) {
    /* The flags lead struct open_how. */
    unsigned long long flags = 0;
    /* Here a[2] is a pointer to the structure, not the flags themselves. If it is null, flags
       stays 0, the call counts as "openat2" and the kernel judges the argument. */
    if (a[2] != 0) memcpy(&flags, (const void*)a[2], sizeof flags);
    kind = (flags & O_CREAT) != 0 ? "create" : "openat2";
  }
#endif
  /* The system calls given a kind above all take dirfd first and the name second, so one at_path
     call serves them. */
  if (kind != NULL) {
    char path[4096];
    at_path((int)a[0], (const char*)a[1], path, sizeof path);
    if (counted_call(kind, path)) return -1;
    const long result = real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    const int saved = errno;
    after_call(path);
    errno = saved;
    return result;
  }
  return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

/* --- status --- */

#define PATH_STATUS(name, kind, type)                                           \
  int name(const char* file, type* status) {                                    \
    char path[4096];                                                            \
    at_path(AT_FDCWD, file, path, sizeof path);                                 \
    if (counted_call(kind, path)) return -1;                                    \
    const int result = ((int (*)(const char*, type*))REAL(name))(file, status); \
    const int saved = errno;                                                    \
    after_call(path);                                                           \
    errno = saved;                                                              \
    return result;                                                              \
  }

/* Each 64-bit form shares the kind of its plain form, so both advance the same counter. The path
   is not resolved through links, so lstat on a link is counted under the link's own name. */
PATH_STATUS(stat, "stat", struct stat)
PATH_STATUS(stat64, "stat", struct stat64)
PATH_STATUS(lstat, "lstat", struct stat)
PATH_STATUS(lstat64, "lstat", struct stat64)

#define FD_STATUS(name, type)                                         \
  int name(int fd, type* status) {                                    \
    char path[4096];                                                  \
    if (fd_call("fstat", fd, path, sizeof path)) return -1;           \
    const int result = ((int (*)(int, type*))REAL(name))(fd, status); \
    const int saved = errno;                                          \
    after_call(path);                                                 \
    errno = saved;                                                    \
    return result;                                                    \
  }

FD_STATUS(fstat, struct stat)
FD_STATUS(fstat64, struct stat64)

#define AT_STATUS(name, type)                                                            \
  int name(int dirfd, const char* file, type* status, int flags) {                       \
    char path[4096];                                                                     \
    at_path(dirfd, file, path, sizeof path);                                             \
    if (counted_call("fstatat", path)) return -1;                                        \
    const int result =                                                                   \
        ((int (*)(int, const char*, type*, int))REAL(name))(dirfd, file, status, flags); \
    const int saved = errno;                                                             \
    after_call(path);                                                                    \
    errno = saved;                                                                       \
    return result;                                                                       \
  }

AT_STATUS(fstatat, struct stat)
AT_STATUS(fstatat64, struct stat64)

int statx(int dirfd, const char* file, int flags, unsigned int mask, struct statx* status) {
  /* With an empty name and AT_EMPTY_PATH, at_path gives the path of dirfd itself, so a statx on a
     descriptor is counted under its file. */
  char path[4096];
  at_path(dirfd, file, path, sizeof path);
  if (counted_call("statx", path)) return -1;
  typedef int (*statx_call)(int, const char*, int, unsigned int, struct statx*);
  const int result = ((statx_call)REAL(statx))(dirfd, file, flags, mask, status);
  const int saved = errno;
  after_call(path);
  errno = saved;
  return result;
}

/* --- directories --- */

DIR* opendir(const char* name) {
  char path[4096];
  at_path(AT_FDCWD, name, path, sizeof path);
  if (counted_call("opendir", path)) return NULL;
  DIR* directory = ((DIR * (*)(const char*)) REAL(opendir))(name);
  const int saved = errno;
  after_call(path);
  errno = saved;
  return directory;
}

/* When the call is chosen to fail, the real function is not reached, so fd stays open and still
   belongs to the caller. */
DIR* fdopendir(int fd) {
  char path[4096];
  if (fd_call("fdopendir", fd, path, sizeof path)) return NULL;
  DIR* directory = ((DIR * (*)(int)) REAL(fdopendir))(fd);
  const int saved = errno;
  after_call(path);
  errno = saved;
  return directory;
}

/* NULL means both end of directory and failure, and only errno tells them apart, which is why it
   is restored with care. The call that finds the end counts too: a directory with two files gives
   "." and "..", the two names and the final NULL, so five calls. */
#define READ_DIRECTORY(name, type)                                            \
  type* name(DIR* directory) {                                                \
    char path[4096];                                                          \
    if (fd_call("readdir", dirfd(directory), path, sizeof path)) return NULL; \
    type* entry = ((type * (*)(DIR*)) REAL(name))(directory);                 \
    const int saved = errno;                                                  \
    after_call(path);                                                         \
    errno = saved;                                                            \
    return entry;                                                             \
  }

READ_DIRECTORY(readdir, struct dirent)
READ_DIRECTORY(readdir64, struct dirent64)

int closedir(DIR* directory) {
  char path[4096];
  /* The path has to be taken first, because the stream and its descriptor are invalid after the
     real closedir. */
  const int failed = fd_call("closedir", dirfd(directory), path, sizeof path);
  /* The real call below runs even when a failure was chosen, so that nothing stays open; the
     chosen errno is set aside because that call may overwrite it. */
  const int saved_failure = errno;
  const int result = ((int (*)(DIR*))REAL(closedir))(directory);
  const int saved = errno;
  after_call(path);
  errno = failed ? saved_failure : saved;
  return failed ? -1 : result;
}

/* fd_path bypasses this wrapper, so only the program's own readlink calls are counted. */
ssize_t readlink(const char* name, char* target, size_t size) {
  char path[4096];
  at_path(AT_FDCWD, name, path, sizeof path);
  if (counted_call("readlink", path)) return -1;
  const ssize_t result = ((readlink_call)REAL(readlink))(name, target, size);
  const int saved = errno;
  after_call(path);
  errno = saved;
  return result;
}

ssize_t readlinkat(int dirfd, const char* name, char* target, size_t size) {
  char path[4096];
  at_path(dirfd, name, path, sizeof path);
  if (counted_call("readlinkat", path)) return -1;
  typedef ssize_t (*readlinkat_call)(int, const char*, char*, size_t);
  const ssize_t result = ((readlinkat_call)REAL(readlinkat))(dirfd, name, target, size);
  const int saved = errno;
  after_call(path);
  errno = saved;
  return result;
}

/* --- ACLs --- */

ssize_t getxattr(const char* name, const char* attribute, void* value, size_t size) {
  /* A call with size 0 that asks for the length and the call that then fetches the value are two
     calls, each with its own index. */
  char path[4096];
  at_path(AT_FDCWD, name, path, sizeof path);
  if (counted_call("getxattr", path)) return -1;
  typedef ssize_t (*getxattr_call)(const char*, const char*, void*, size_t);
  const ssize_t result = ((getxattr_call)REAL(getxattr))(name, attribute, value, size);
  const int saved = errno;
  after_call(path);
  errno = saved;
  return result;
}

ssize_t fgetxattr(int fd, const char* attribute, void* value, size_t size) {
  char path[4096];
  if (fd_call("fgetxattr", fd, path, sizeof path)) return -1;
  typedef ssize_t (*fgetxattr_call)(int, const char*, void*, size_t);
  const ssize_t result = ((fgetxattr_call)REAL(fgetxattr))(fd, attribute, value, size);
  const int saved = errno;
  after_call(path);
  errno = saved;
  return result;
}

/* --- identity --- */

int getgroups(int size, gid_t* groups) {
  /* Having no path, the call passes "-", which below_root accepts whenever a root is set. Asking
     for the number of groups with size 0 counts like the fetch that follows. */
  if (counted_call("getgroups", "-")) return -1;
  const int result = ((int (*)(int, gid_t*))REAL(getgroups))(size, groups);
  const int saved = errno;
  after_call("-");
  errno = saved;
  return result;
}

int setgroups(size_t size, const gid_t* groups) {
  /* A chosen failure returns before the real call, so the process keeps its group list. */
  if (counted_call("setgroups", "-")) return -1;
  const int result = ((int (*)(size_t, const gid_t*))REAL(setgroups))(size, groups);
  const int saved = errno;
  after_call("-");
  errno = saved;
  return result;
}

/* The id in force, unchanged, when the call is to fail. */
#define SET_FS_ID(name, type)                            \
  int name(type id) {                                    \
    typedef int (*set_call)(type);                       \
    const set_call real = (set_call)REAL(name);          \
    if (counted_call(#name, "-")) return real((type)-1); \
    const int result = real(id);                         \
    after_call("-");                                     \
    return result;                                       \
  }

/* These calls have no error value: they return the previous id either way. The id -1 is not valid,
   so passing it changes nothing and returns the id in force. With 0 in force, a failed
   setfsuid(1000) returns 0, just as a successful one would; the caller learns the truth only by
   asking again, and that query is counted as well. */
SET_FS_ID(setfsuid, uid_t)
SET_FS_ID(setfsgid, gid_t)

/* --- transfers --- */

ssize_t write(int fd, const void* bytes, size_t size) {
  /* The suffix rule comes first, so a write that it fails is neither counted nor logged. */
  if (fails_by_suffix("WRITE", fd)) return -1;
  char path[4096];
  if (fd_call("write", fd, path, sizeof path)) return -1;
  const ssize_t result = ((ssize_t(*)(int, const void*, size_t))REAL(write))(fd, bytes, size);
  const int saved = errno;
  after_call(path);
  errno = saved;
  return result;
}

/* As in write, a failure by suffix leaves the counters alone. A real result, be it a short read or
   0 at end of file, is passed on as it is. */
ssize_t read(int fd, void* buffer, size_t size) {
  if (fails_by_suffix("READ", fd)) return -1;
  char path[4096];
  if (fd_call("read", fd, path, sizeof path)) return -1;
  const ssize_t result = ((ssize_t(*)(int, void*, size_t))REAL(read))(fd, buffer, size);
  const int saved = errno;
  after_call(path);
  errno = saved;
  return result;
}

/* Both symbols count as "lseek". Using off_t for the 64-bit form as well relies on off_t being 64
   bits wide, as on 64-bit Linux. */
#define SEEK_CALL(name)                                                               \
  off_t name(int fd, off_t offset, int whence) {                                      \
    char path[4096];                                                                  \
    if (fd_call("lseek", fd, path, sizeof path)) return -1;                           \
    const off_t result = ((off_t(*)(int, off_t, int))REAL(name))(fd, offset, whence); \
    const int saved = errno;                                                          \
    after_call(path);                                                                 \
    errno = saved;                                                                    \
    return result;                                                                    \
  }

SEEK_CALL(lseek)
SEEK_CALL(lseek64)

#define CUT_CALL(name)                                                \
  int name(int fd, off_t length) {                                    \
    char path[4096];                                                  \
    if (fd_call("ftruncate", fd, path, sizeof path)) return -1;       \
    const int result = ((int (*)(int, off_t))REAL(name))(fd, length); \
    const int saved = errno;                                          \
    after_call(path);                                                 \
    errno = saved;                                                    \
    return result;                                                    \
  }

CUT_CALL(ftruncate)
CUT_CALL(ftruncate64)

int close(int fd) {
  char path[4096];
  /* Taken while fd is still open. Afterwards the number names nothing, or a different file if it
     is reused. */
  const int failed = fd_call("close", fd, path, sizeof path);
  const int saved_failure = errno;
  const int result = ((int (*)(int))REAL(close))(fd);
  const int saved = errno;
  after_call(path);
  /* With BEX_FAIL_ERRNO=5 the caller gets -1 and errno 5 although the real close has succeeded, so
     fd is already free for reuse and must not be closed again. */
  errno = failed ? saved_failure : saved;
  return failed ? -1 : result;
}

/* --- replacing --- */

ssize_t flistxattr(int fd, char* list, size_t size) {
  char path[4096];
  if (fd_call("flistxattr", fd, path, sizeof path)) return -1;
  const ssize_t result = ((ssize_t(*)(int, char*, size_t))REAL(flistxattr))(fd, list, size);
  const int saved = errno;
  after_call(path);
  errno = saved;
  return result;
}

/* A chosen failure returns before the real call, so the owner and group stay as they were. */
int fchown(int fd, uid_t owner, gid_t group) {
  char path[4096];
  if (fd_call("fchown", fd, path, sizeof path)) return -1;
  const int result = ((int (*)(int, uid_t, gid_t))REAL(fchown))(fd, owner, group);
  const int saved = errno;
  after_call(path);
  errno = saved;
  return result;
}

int fchmod(int fd, mode_t mode) {
  char path[4096];
  if (fd_call("fchmod", fd, path, sizeof path)) return -1;
  const int result = ((int (*)(int, mode_t))REAL(fchmod))(fd, mode);
  const int saved = errno;
  after_call(path);
  errno = saved;
  return result;
}

int renameat(int old_dirfd, const char* old_name, int new_dirfd, const char* new_name) {
  char path[4096];
  /* Only the new name decides whether the call is counted: a move into the root counts, a move out
     of it does not. */
  at_path(new_dirfd, new_name, path, sizeof path);
  if (counted_call("renameat", path)) return -1;
  typedef int (*renameat_call)(int, const char*, int, const char*);
  const int result = ((renameat_call)REAL(renameat))(old_dirfd, old_name, new_dirfd, new_name);
  const int saved = errno;
  after_call(path);
  errno = saved;
  return result;
}

int unlinkat(int dirfd, const char* name, int flags) {
  char path[4096];
  /* The path is built from the name before the removal, so after_call can still match it once the
     file is gone. Directories removed with AT_REMOVEDIR count under the same kind as files. */
  at_path(dirfd, name, path, sizeof path);
  if (counted_call("unlinkat", path)) return -1;
  const int result = ((int (*)(int, const char*, int))REAL(unlinkat))(dirfd, name, flags);
  const int saved = errno;
  after_call(path);
  errno = saved;
  return result;
}
