/* The least a safe move can do: one read of the inbound list, one write of
 * it behind the outbound list, fsync, the inbound list emptied, fsync. No
 * journal, no lock, no line rules: what no tool that keeps the entries safe
 * can go below.
 *
 *   floor INBOUND OUTBOUND */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int in = open(argv[1], O_RDWR), out = open(argv[2], O_WRONLY | O_APPEND | O_CREAT, 0666);
  struct stat status;
  if (in < 0 || out < 0 || fstat(in, &status) != 0) return 1;
  size_t size = (size_t)status.st_size, got = 0;
  char* bytes = malloc(size + 1);
  if (bytes == NULL) return 1;
  while (got < size) {
    ssize_t n = read(in, bytes + got, size - got);
    if (n <= 0) return 1;
    got += (size_t)n;
  }
  if (write(out, bytes, size) != (ssize_t)size || fsync(out) != 0) return 1;
  if (ftruncate(in, 0) != 0 || fsync(in) != 0) return 1;
  free(bytes);
  return 0;
}
