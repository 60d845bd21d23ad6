/* The least a safe move can do, as the benchmark's floor: the inbound list
 * streamed once through one reused 1 MiB buffer behind the outbound list's
 * text, fsync, the inbound list emptied, fsync. No journal, no lock, no
 * second pass, no allocation. On the way it does what a run must to write
 * the bytes Tamrik writes for the benchmark's lists: Ctrl-Z bytes dropped,
 * the entries written over the outbound list's Ctrl-Z padding, and, given an
 * extension, each entry's extension replaced where the line keeps its length.
 * What those lists never hold it leaves as it is: a line that would have to
 * grow, a quoted name, a CR alone as a line end, a Ctrl-Z inside a line, NUL
 * bytes, text behind an outbound Ctrl-Z, an unended outbound last line,
 * lists of two forms. The benchmark compares every result with what a run
 * must leave, so a floor that does less than the job shows.
 *
 *   floor INBOUND OUTBOUND [EXTENSION] */
#define _DEFAULT_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdbool.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { BUFFER_SIZE = 1 << 20, PADDING_LOOK = 128, CTRL_Z = 0x1a };

static char buffer[BUFFER_SIZE];

static bool read_at(int fd, char* bytes, size_t size, off_t at) {
  while (size > 0) {
    ssize_t n = pread(fd, bytes, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n, size -= (size_t)n, at += n;
  }
  return true;
}

static bool write_at(int fd, const char* bytes, size_t size, off_t* at) {
  while (size > 0) {
    ssize_t n = pwrite(fd, bytes, size, *at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n, size -= (size_t)n, *at += n;
  }
  return true;
}

/* Where the entries go: at the first Ctrl-Z among the list's last 128 bytes
 * when only Ctrl-Z and NUL bytes follow it, else at the end; -1 on a failed
 * read. */
static off_t writing_position(int fd, off_t size) {
  char tail[PADDING_LOOK];
  off_t from = size > PADDING_LOOK ? size - PADDING_LOOK : 0;
  size_t length = (size_t)(size - from);
  if (!read_at(fd, tail, length, from)) return -1;
  const char* z = memchr(tail, CTRL_Z, length);
  if (z == NULL) return size;
  for (const char* p = z; p < tail + length; ++p)
    if (*p != CTRL_Z && *p != '\0') return size;
  return from + (z - tail);
}

/* Takes the Ctrl-Z bytes out of bytes[0, size); returns the size left. */
static size_t drop_ctrl_z(char* bytes, size_t size) {
  char* to = memchr(bytes, CTRL_Z, size);
  if (to == NULL) return size;
  const char* from = to + 1;
  const char* end = bytes + size;
  while (from < end) {
    const char* next = memchr(from, CTRL_Z, (size_t)(end - from));
    size_t run = (size_t)((next != NULL ? next : end) - from);
    memmove(to, from, run);
    to += run;
    from += run + 1;
  }
  return (size_t)(to - bytes);
}

static bool begins_entry(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c >= 128 && c <= 165) || (c != '\0' && strchr("_$#!&@^~({'%", c) != NULL);
}

/* Replaces the extension of the entry that begins line[0, length), if the
 * line holds one, with the extension in capitals, keeping the line's
 * length: blanks after the name are taken (leaving one) or added. */
static void rewrite(char* line, size_t length, const char* extension, size_t extension_length) {
  if (length == 0 || !begins_entry((unsigned char)line[0])) return;
  size_t name_end = 0, dot = SIZE_MAX;
  for (; name_end < length; ++name_end) {
    char c = line[name_end];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') break;
    if (c == '.') dot = name_end;
    if (c == '\\' || c == '/') dot = SIZE_MAX;
  }
  if (dot == SIZE_MAX) return;
  size_t old_length = name_end - dot - 1, blanks = 0;
  while (name_end + blanks < length && line[name_end + blanks] == ' ') ++blanks;
  if (extension_length > old_length && blanks < extension_length - old_length + 1) return;
  bool small = false, capital = false;
  for (size_t i = dot + 1; i < name_end; ++i) {
    small |= line[i] >= 'a' && line[i] <= 'z';
    capital |= line[i] >= 'A' && line[i] <= 'Z';
  }
  char* at = line + dot + 1;
  for (size_t i = 0; i < extension_length; ++i) {
    char c = extension[i];
    at[i] = small && !capital && c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
  }
  memset(at + extension_length, ' ', old_length + blanks - extension_length);
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return 2;
  char extension[3];
  size_t extension_length = 0;
  if (argc == 4) {
    const char* typed = argv[3] + (argv[3][0] == '.');
    extension_length = strlen(typed);
    if (extension_length < 1 || extension_length > sizeof extension) return 2;
    for (size_t i = 0; i < extension_length; ++i)
      extension[i] = typed[i] >= 'a' && typed[i] <= 'z' ? (char)(typed[i] - 'a' + 'A') : typed[i];
  }
  int in = open(argv[1], O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  int out = open(argv[2], O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  struct stat status;
  if (in < 0 || out < 0 || fstat(out, &status) != 0) return 1;
  off_t at = writing_position(out, status.st_size);
  if (at < 0) return 1;

  /* buffer[0, kept) is the start of a line read but not yet ended, carried
   * over so that its name is rewritten whole; line_start says whether the
   * buffer begins a line (it does not after a line longer than the buffer,
   * which is written through as it is). */
  size_t kept = 0;
  bool line_start = true;
  for (;;) {
    ssize_t got = read(in, buffer + kept, BUFFER_SIZE - kept);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 1;
    size_t size = kept + drop_ctrl_z(buffer + kept, (size_t)got);
    size_t ready = size;
    if (extension_length > 0) {
      size_t line = 0;
      if (!line_start) {
        const char* end = memchr(buffer, '\n', size);
        line_start = end != NULL;
        if (line_start) line = (size_t)(end - buffer) + 1;
      }
      if (line_start) {
        for (;;) {
          const char* end = memchr(buffer + line, '\n', size - line);
          if (end == NULL) break;
          size_t next = (size_t)(end - buffer) + 1;
          rewrite(buffer + line, next - line, extension, extension_length);
          line = next;
        }
        if (got == 0)
          rewrite(buffer + line, size - line, extension, extension_length);
        else if (line == 0 && size == BUFFER_SIZE)
          line_start = false;
        else
          ready = line;
      }
    }
    if (!write_at(out, buffer, ready, &at)) return 1;
    kept = size - ready;
    memmove(buffer, buffer + ready, kept);
    if (got == 0) break;
  }
  if (at < status.st_size && ftruncate(out, at) != 0) return 1;
  if (fsync(out) != 0 || ftruncate(in, 0) != 0 || fsync(in) != 0) return 1;
  return close(in) == 0 && close(out) == 0 ? 0 : 1;
}
