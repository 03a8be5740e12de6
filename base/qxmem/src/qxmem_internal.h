/*
 * Lets the library's own sources set the last-error word that QxMem_Error reads.
 */
#ifndef QXMEM_INTERNAL_H
#define QXMEM_INTERNAL_H
void qxmem_set_error(int code);
#endif
