/* The floor for the pathological draw: the record reads the draw must
 * make, and nothing else. It takes the seed as its argument, draws as
 * quoteshow draws (the generator, the span of the file in single
 * precision, the product in the extended format) and reads each record
 * the draw looks at with one positioned read of 81 bytes, as the record
 * channel does: a first line found blank is remembered and not read
 * again, and a pair's second line is read only once its first has
 * passed. With a second argument it writes the count of draws and record
 * reads, for the check that it reads what quoteshow reads. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kRecord = 81, kLastDrawable = 32000, kLastFirstLine = 31999, kMaxDraws = 65536 };

static int fd;
static unsigned char blank[(kLastFirstLine + 1) / 2];
static unsigned reads;

/* Reads the pair at r; 1 when its first line does not start blank. */
static int tryPair(int32_t r) {
  unsigned char record[kRecord];
  if (blank[(r - 1) / 2]) return 0;
  if (pread(fd, record, kRecord, (off_t)(r - 1) * kRecord) < 0) exit(1);
  ++reads;
  if (memcmp(record, "     ", 5) == 0) {
    blank[(r - 1) / 2] = 1;
    return 0;
  }
  if (pread(fd, record, kRecord, (off_t)r * kRecord) < 0) exit(1);
  ++reads;
  return 1;
}

/* Writes n in decimal ending just before line[at]; the new start. */
static size_t putNumber(char *line, size_t at, unsigned n) {
  do {
    line[--at] = (char)('0' + n % 10);
    n /= 10;
  } while (n > 0);
  return at;
}

int main(int argc, char **argv) {
  if (argc != 2 && argc != 3) return 2;
  const float seed = (float)atoi(argv[1]);
  fd = open("KV9LOGON.DAT", O_RDWR | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  const int32_t length = (int32_t)st.st_size;
  const float lessOne = (float)((long double)length - 1);
  const long double span = (float)((long double)lessOne / kRecord);
  const int64_t whole = ((int64_t)length + 2) / kRecord;
  uint32_t state;
  memcpy(&state, &seed, sizeof state);
  if (whole < 2) return 0;

  int accepted = 0;
  uint32_t draw = 0;
  for (; draw < kMaxDraws && !accepted; ++draw) {
    state = state * 134775813U + 1U;
    const long double fraction = (long double)(state >> 1U) / 0x1p31L;
    const float r = (float)floorl(span * fraction + 1);
    if (r > kLastDrawable || (int32_t)r % 2 == 0 || (long double)r + 1 > whole) continue;
    accepted = tryPair((int32_t)r);
  }
  const int32_t lastFirst = whole - 1 < kLastFirstLine ? (int32_t)(whole - 1) : kLastFirstLine;
  for (int32_t r = 1; !accepted && r <= lastFirst; r += 2) accepted = tryPair(r);
  close(fd);
  if (argc == 3) {
    char line[32];
    size_t at = sizeof line;
    line[--at] = '\n';
    at = putNumber(line, at, reads);
    line[--at] = ' ';
    at = putNumber(line, at, draw);
    (void)!write(STDOUT_FILENO, line + at, sizeof line - at);
  }
  return 0;
}
