/* Preloaded into the tool by the tests of interrupted runs: sends the tool a
 * signal at a chosen moment, or slows it down where two runs could meet.
 *
 *   VIRUDOZI_STOP_AT=fsync:N   before the Nth fsync (files are synced as they
 *                              are completed, before they move into place)
 *   VIRUDOZI_STOP_AT=move:N    before the Nth file moves from a temporary
 *                              folder into place (between two files of a page)
 *   VIRUDOZI_STOP_SIGNAL=S     the signal (default SIGKILL)
 *   VIRUDOZI_SLOW_MOVES=MS     waits MS milliseconds before each such move */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int Count(const char *kind) {
  static int counts[2];
  int *count = &counts[strcmp(kind, "move") == 0];
  return __atomic_add_fetch(count, 1, __ATOMIC_SEQ_CST);
}

static void MaybeStop(const char *kind) {
  const char *at = getenv("VIRUDOZI_STOP_AT");
  size_t length = strlen(kind);
  if (at == NULL || strncmp(at, kind, length) != 0 || at[length] != ':') return;
  if (Count(kind) != atoi(at + length + 1)) return;
  const char *signal = getenv("VIRUDOZI_STOP_SIGNAL");
  kill(getpid(), signal != NULL ? atoi(signal) : SIGKILL);
  /* A signal that ends the run after its clean-up: give it the time. */
  struct timespec moment = {0, 200 * 1000 * 1000};
  nanosleep(&moment, NULL);
}

int fsync(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  MaybeStop("fsync");
  return real(fd);
}

int rename(const char *from, const char *to) {
  static int (*real)(const char *, const char *);
  if (real == NULL) real = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
  if (strstr(from, "/.virudozi-") != NULL && strstr(to, "/.virudozi-") == NULL) {
    const char *slow = getenv("VIRUDOZI_SLOW_MOVES");
    if (slow != NULL) {
      struct timespec moment = {0, atol(slow) * 1000 * 1000};
      nanosleep(&moment, NULL);
    }
    MaybeStop("move");
  }
  return real(from, to);
}
