// Preloaded into one test sshd: every rename(2) fails with EPERM. Its SFTP server still offers
// "posix-rename@openssh.com" (an overwriting rename) and refuses it when used, as a server whose
// policy forbids replacing files does; the plain SFTP RENAME of a file still works (link and unlink).
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>

int rename(const char* from, const char* to) {
  (void)from;
  (void)to;
  errno = EPERM;
  return -1;
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  (void)fromFolder;
  (void)from;
  (void)toFolder;
  (void)to;
  errno = EPERM;
  return -1;
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  (void)fromFolder;
  (void)from;
  (void)toFolder;
  (void)to;
  (void)flags;
  errno = EPERM;
  return -1;
}
