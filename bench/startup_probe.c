// Preloaded into the desktop program by bench/startup.sh. Every request of the
// page reaches the core as a string taken with jsc_value_to_string; the arrival
// of the first one naming vault_status is written (CLOCK_REALTIME, ns) to the
// file named by WF_STARTUP_PROBE.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef struct _JSCValue JSCValue;
typedef char* (*to_string_fn)(JSCValue*);

char* jsc_value_to_string(JSCValue* value) {
  static to_string_fn real;
  static int noted;
  if (real == NULL) real = (to_string_fn)dlsym(RTLD_NEXT, "jsc_value_to_string");
  char* text = real(value);
  if (text == NULL || noted || strstr(text, "\"cmd\":\"vault_status\"") == NULL) return text;
  noted = 1;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const char* path = getenv("WF_STARTUP_PROBE");
  int fd = path != NULL ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
  if (fd >= 0) {
    char line[32];
    int n = snprintf(line, sizeof line, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    if (write(fd, line, (size_t)n) != n) perror("startup probe");
    close(fd);
  }
  return text;
}
