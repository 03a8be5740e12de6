/* Reads the GUI transport's segments the way another program would: with
 * shmget/shmat and the byte offsets alone, without the library or its
 * header. Prints "name value" lines for the test to compare.
 *
 *   gui_layout_probe main|extra     (in the directory that holds the key file)
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

static int32_t word(const unsigned char *base, size_t offset) {
  int32_t v;
  memcpy(&v, base + offset, sizeof v);
  return v;
}

int main(int argc, char **argv) {
  int extra = argc > 1 && strcmp(argv[1], "extra") == 0;
  key_t key = ftok("guibmp/main/alarmSetting_1.bmp", extra ? 'c' : 'a');
  key_t semKey = ftok("guibmp/main/alarmSetting_1.bmp", extra ? 'd' : 'b');
  if (key == -1) {
    printf("error no-key\n");
    return 1;
  }
  int id = shmget(key, 0, 0);
  if (id < 0) {
    printf("error no-segment\n");
    return 1;
  }
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0) return 1;
  printf("size %lu\nmode %o\ngid %u\n", (unsigned long)ds.shm_segsz, ds.shm_perm.mode & 0777,
         (unsigned)ds.shm_perm.gid);
  const unsigned char *b = shmat(id, NULL, SHM_RDONLY);
  if (b == (void *)-1) return 1;
  printf("magic 0x%08x\nzero %d\n", (unsigned)word(b, 0), word(b, 4));
  for (int s = 0; s < 16; ++s) {
    size_t o = 8 + 24 * (size_t)s;
    printf("slot%d %d %d %d %d %d %d\n", s, word(b, o), word(b, o + 4), word(b, o + 8), word(b, o + 12),
           word(b, o + 16), word(b, o + 20));
  }
  for (int r = 0; r < 16; ++r) {
    size_t o = 392 + 2064 * (size_t)r;
    /* states, offsets, then the first data bytes */
    printf("ring%d %d %d %d %d %02x%02x%02x%02x\n", r, word(b, o), word(b, o + 4), word(b, o + 8),
           word(b, o + 12), b[o + 16], b[o + 17], b[o + 18], b[o + 19]);
  }
  if (!extra) {
    const unsigned char *sys = b + 33680;
    printf("sysword12 %d\ncancel %d\nbitmap 0x%04x\n", word(sys, 12), word(sys, 1523),
           (unsigned)(sys[1563] | (sys[1564] << 8)));
    printf("videosta %02x\nalarmsta %02x\nprivate %02x\n", b[33416], b[33544], b[37848]);
  }
  int sem = semget(semKey, 0, 0);
  if (sem >= 0) {
    struct semid_ds sds;
    if (semctl(sem, 0, IPC_STAT, &sds) == 0)
      printf("semset %lu\nsemmode %o\nsemgid %u\n", (unsigned long)sds.sem_nsems, sds.sem_perm.mode & 0777,
             (unsigned)sds.sem_perm.gid);
  } else {
    printf("semset none\n");
  }
  shmdt(b);
  return 0;
}
