// Locked FIFO of byte blocks with a byte limit, and the unlocked byte ring
// that the TCP receive path writes into.
#ifndef DATA_LINKED_LIST_H
#define DATA_LINKED_LIST_H

#include <pthread.h>

namespace onvif {

typedef struct data_entry {
  struct data_entry *next; /* older neighbour, or the FIFO */
  struct data_entry *prev; /* newer neighbour, or the FIFO */
  int size;
  int length;
  unsigned char bytes[];
} data_entry;

/* The FIFO record doubles as the sentinel of its circular list, so its first
 * two fields line up with those of data_entry. */
typedef struct data_buffer {
  data_entry *first; /* newest block; the FIFO itself when empty */
  data_entry *last;  /* oldest block; the FIFO itself when empty */
  int buffer_data_size;
  int buffer_data_max;
  pthread_mutex_t mutex;
} data_buffer;

data_buffer *data_buffer_init(int maxBytes);
int data_insert_head(data_buffer *fifo, const void *data, int length);
data_entry *data_get_tail(data_buffer *fifo);
int buffer_empty(data_buffer *fifo);
int data_buffer_clean(data_buffer *fifo);
int data_buffer_free(data_buffer *fifo);
int data_entry_free(data_entry *entry);

typedef struct cbuf {
  unsigned char *buffer;
  int size;      /* capacity + 1 */
  int pToBuf;    /* write position */
  int pFromBuf;  /* read position */
  int iToCircle;
  int iFromCircle;
} cbuf;

cbuf *cbuf_create(int capacity);
void cbuf_free(cbuf *ring);
int cbuf_used(const cbuf *ring);
int cbuf_read(cbuf *ring, void *dest, int n);
int cbuf_peek(const cbuf *ring, void *dest, int n);
int cbuf_skip(cbuf *ring, int n);
int cbuf_find(cbuf *ring, unsigned char byte);
/* Free room a writer may fill in one piece at W, and the advance after it
 * wrote `n` bytes there (wrapping W at the end of the area). */
int cbuf_write_room(const cbuf *ring);
void cbuf_write_advance(cbuf *ring, int n);

}  // namespace onvif

#endif
