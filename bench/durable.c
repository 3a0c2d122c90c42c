/* SPDX-License-Identifier: BSD-2-Clause */
/* The durable calls of a run on a small listing, and nothing else: no
 * lookup, no scan, no messages.  What a run costs beyond these is the
 * program's own.  Run in the file base (the listing is AREA1/FILE002.BBS).
 * With nolock it leaves out the area's lock too: what is left is the least
 * that this swap can cost.
 *   durable keep|nobak [nolock] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static int area;

static void must(int ok, const char* what) {
    if (!ok) {
        perror(what);
        _exit(1);
    }
}

static void dirsync(void) {
    must(fsync(area) == 0, "fsync of the directory");
}

int main(int argc, char** argv) {
    const int nobak = argc > 1 && strcmp(argv[1], "nobak") == 0;
    const int lock = !(argc > 2 && strcmp(argv[2], "nolock") == 0);
    char listing[65536];
    area = open("AREA1", O_RDONLY | O_DIRECTORY);
    must(area >= 0, "AREA1");
    if (lock) {
        must(flock(area, LOCK_EX) == 0, "flock");
        must(mkdirat(area, "$$FILES.LCK", 0755) == 0, "the lock");
        int record = openat(area, "$$FILES.HLD", O_WRONLY | O_CREAT | O_EXCL, 0644);
        must(record >= 0 && write(record, "bench\r\n", 7) == 7 && close(record) == 0, "the record");
    }
    int from = openat(area, "FILE002.BBS", O_RDONLY);
    must(from >= 0, "the listing");
    ssize_t n = read(from, listing, sizeof listing);
    must(n >= 0, "read");
    int to = openat(area, "$$FILES.B!S", O_RDWR | O_CREAT | O_EXCL, 0600);
    must(to >= 0 && write(to, listing, (size_t)n) == n && fsync(to) == 0, "the new listing");
    close(to);
    close(from);
    /* The swap by exchange: the new listing takes the old one's name in
     * one step, the old one becomes the backup (or goes), and one sync of
     * the directory puts all of it on the disk. */
    must(renameat2(area, "$$FILES.B!S", area, "FILE002.BBS", RENAME_EXCHANGE) == 0, "the exchange");
    if (faccessat(area, "FILE002.BAK", F_OK, 0) == 0)
        must(unlinkat(area, "FILE002.BAK", 0) == 0, "the old backup");
    if (nobak)
        must(unlinkat(area, "$$FILES.B!S", 0) == 0, "the old listing");
    else
        must(renameat2(area, "$$FILES.B!S", area, "FILE002.BAK", RENAME_NOREPLACE) == 0,
             "to the backup");
    dirsync();
    if (lock)
        must(unlinkat(area, "$$FILES.HLD", 0) == 0 &&
                 unlinkat(area, "$$FILES.LCK", AT_REMOVEDIR) == 0,
             "the lock");
    return 0;
}
