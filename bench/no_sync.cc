// libquorl-no-sync.so: fsync and fdatasync that return at once. The month
// benchmark preloads it into one quorl-batch run of each round, so that
// the batch's own work can be told apart from its waits for the disk.
// Only for that measurement: a day recorded under it need not be on the
// disk.
extern "C" int fsync(int fd) {
  (void)fd;
  return 0;
}

extern "C" int fdatasync(int fd) {
  (void)fd;
  return 0;
}
