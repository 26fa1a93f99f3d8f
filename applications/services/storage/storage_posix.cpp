// The POSIX-style file layer's descriptor table: created empty at service start. Its operations
// are not part of this system; the table only has to exist, once.
#include "storage_i.h"

#include <core/check.h>
#include <core/memmgr.h>

#define STORAGE_POSIX_DESCRIPTORS 8

typedef struct {
    File* files[STORAGE_POSIX_DESCRIPTORS];
} StoragePosixTable;

static StoragePosixTable* storage_posix_table = NULL;

void storage_posix_init(void) {
    vela_check(storage_posix_table == NULL);
    storage_posix_table = (StoragePosixTable*)calloc(1, sizeof(StoragePosixTable));
}
