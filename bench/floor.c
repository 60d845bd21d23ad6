/* The floor the 512-byte buffers set: the inbound list's bytes appended to
 * the outbound list through 512-byte reads and writes, then the inbound list
 * emptied, with the syncs Tamrik makes (a small journal and its directory,
 * the outbound list, the directory again, the inbound list).
 *
 *   floor INBOUND OUTBOUND */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void syncDirectoryOf(const char* path) {
  char dir[4096];
  snprintf(dir, sizeof dir, "%s", path);
  char* slash = strrchr(dir, '/');
  if (slash) *slash = 0; else strcpy(dir, ".");
  int fd = open(dir, O_RDONLY | O_DIRECTORY);
  fsync(fd);
  close(fd);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int in = open(argv[1], O_RDWR), out = open(argv[2], O_RDWR | O_CREAT, 0666);
  if (in < 0 || out < 0) return 1;
  char journal[4096];
  snprintf(journal, sizeof journal, "%s.floor-journal", argv[2]);
  int j = open(journal, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (write(j, "journal\n", 8) != 8) return 1;
  fsync(j);
  close(j);
  syncDirectoryOf(argv[2]);
  lseek(out, 0, SEEK_END);
  char buffer[512];
  ssize_t n;
  while ((n = read(in, buffer, sizeof buffer)) > 0)
    if (write(out, buffer, (size_t)n) != n) return 1;
  fsync(out);
  unlink(journal);
  syncDirectoryOf(argv[2]);
  if (ftruncate(in, 0) != 0) return 1;
  fsync(in);
  return 0;
}
