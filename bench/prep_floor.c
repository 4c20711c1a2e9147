/* The floor for quoteprep: the system calls the normaliser cannot avoid,
 * and nothing else. It reads KV9LOGON.DAT in blocks of 128 bytes, writes
 * every line to KV9LOGON.TEM as its first 79 bytes (padded with spaces)
 * in one write and CR LF in a second, echoes each line and a line end to
 * the standard output through a buffer of 16 KiB, flushes the work file
 * to the disk, renames it over the quote file in one step, and flushes
 * the directory. Around that it makes the few calls quoteprep makes once
 * a run: the directory lock, the checks that both files are regular ones,
 * the look at the first block for a CR (a file of LF line ends alone is
 * refused), and the work file given the quote file's owner and mode.
 *
 * Lines end at a CR, the LFs after it are skipped, Ctrl-Z ends the data
 * and a line is cut into pieces of 255 bytes: enough for the generated
 * benchmark input, whose result the runner compares with quoteprep's. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

enum { kBlock = 128, kWidth = 79, kMaxLine = 255, kEcho = 16384 };

static char echo[kEcho];
static size_t echoed;

static void echoBytes(const char *bytes, size_t count) {
  if (echoed + count > sizeof echo) {
    (void)!write(STDOUT_FILENO, echo, echoed);
    echoed = 0;
  }
  memcpy(echo + echoed, bytes, count);
  echoed += count;
}

static int emitLine(int out, const unsigned char *line, size_t length) {
  char padded[kWidth + 1];
  memset(padded, ' ', kWidth);
  memcpy(padded, line, length < kWidth ? length : kWidth);
  if (write(out, padded, kWidth) != kWidth) return -1;
  if (write(out, "\r\n", 2) != 2) return -1;
  padded[kWidth] = '\n';
  echoBytes(padded, kWidth + 1);
  return 0;
}

int main(void) {
  const int lock = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) return 1;
  struct stat st;
  const int in = open("KV9LOGON.DAT", O_RDONLY | O_CLOEXEC);
  if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  {
    static char first[65536];
    const int look = open("KV9LOGON.DAT", O_RDONLY | O_CLOEXEC);
    const ssize_t got = look < 0 ? -1 : pread(look, first, sizeof first, 0);
    if (got < 0 || (got > 0 && memchr(first, '\r', (size_t)got) == NULL)) return 1;
    close(look);
  }
  const int out = open("KV9LOGON.TEM", O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  struct stat work;
  if (out < 0 || fstat(out, &work) != 0 || !S_ISREG(work.st_mode) || ftruncate(out, 0) != 0) {
    return 1;
  }

  unsigned char block[kBlock];
  unsigned char line[kMaxLine];
  size_t length = 0;
  int skippingLf = 0;
  int pending = 0; /* bytes of a line collected, or a CR seen, not yet written */
  int end = 0;
  ssize_t got;
  while (!end && (got = read(in, block, sizeof block)) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      const unsigned char c = block[i];
      if (c == 26) {
        end = 1;
        break;
      }
      if (skippingLf && c == '\n') continue;
      skippingLf = 0;
      if (c == '\r' && (length == 0 || line[length - 1] != '\n')) {
        if (emitLine(out, line, length) != 0) return 1;
        length = 0;
        pending = 0;
        skippingLf = 1;
        continue;
      }
      line[length++] = c;
      pending = 1;
      if (length == kMaxLine) {
        if (emitLine(out, line, length) != 0) return 1;
        length = 0;
        pending = 0;
      }
    }
  }
  if (pending && emitLine(out, line, length) != 0) return 1;
  if (echoed > 0) (void)!write(STDOUT_FILENO, echo, echoed);

  if (fchown(out, st.st_uid, st.st_gid) != 0 || fchmod(out, st.st_mode & 07777) != 0) return 1;
  if (fsync(out) != 0) return 1;
  close(in);
  close(out);
  if (rename("KV9LOGON.TEM", "KV9LOGON.DAT") != 0) return 1;
  const int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0) return 1;
  close(dir);
  close(lock);
  return 0;
}
