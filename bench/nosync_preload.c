/* For benchmarks only: a library to preload (LD_PRELOAD) that turns fsync
 * and fdatasync into calls that do nothing, so that a save can be timed with
 * and without waiting for the disk in the same build. Never linked into
 * anything; a save timed with it is not durable. */
int fsync(int fd) {
  (void)fd;
  return 0;
}

int fdatasync(int fd) {
  (void)fd;
  return 0;
}
