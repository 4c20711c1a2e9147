/* One timed run: spawn REPORT PROGRAM [ARG...] starts PROGRAM (vfork and
 * execve) with the environment, directory and standard files it was given
 * itself, waits for it, and writes "wall-ns maxrss-KiB exit-status" to the
 * file REPORT. The wall time runs from before the vfork to after the wait,
 * on the monotonic clock.
 *
 * This small static program does the spawning, not the script that drives
 * the benchmarks, because a child's peak resident set counts the pages it
 * held before exec: spawned from a large interpreter, even an empty
 * program would show many megabytes. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static long long now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: spawn REPORT PROGRAM [ARG...]\n");
    return 2;
  }
  FILE *report = fopen(argv[1], "w");
  if (report == NULL) return 2;
  const long long start = now();
  const pid_t pid = vfork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execve(argv[2], argv + 2, environ);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  const long long wall = now() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  fprintf(report, "%lld %ld %d\n", wall, usage.ru_maxrss, code);
  return fclose(report) == 0 ? 0 : 2;
}
