/* Runs one command with its standard streams on /dev/null and prints, on
 * standard output, the seconds from just before it is started to just after
 * it has ended, and its peak resident memory in KiB (the largest of it and
 * the children it waited for). A command that fails makes this fail, so a
 * benchmark never counts a run that did not do its job. Timing here rather
 * than with `date` around it keeps two process starts out of every figure.
 *
 *   measure COMMAND [ARGUMENT...]      prints "SECONDS KIB" */
#define _DEFAULT_SOURCE /* wait4 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: measure COMMAND [ARGUMENT...]\n");
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0)
    if (errno != EINTR) return 1;
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (WIFSIGNALED(status)) {
    fprintf(stderr, "measure: %s killed by signal %d\n", argv[1], WTERMSIG(status));
    return 1;
  }
  if (WEXITSTATUS(status) != 0) {
    fprintf(stderr, "measure: %s ended with status %d\n", argv[1], WEXITSTATUS(status));
    return 1;
  }
  printf("%.6f %ld\n", (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9,
         usage.ru_maxrss);
  return 0;
}
