// Block FIFO and byte ring of the receive path.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/data_linked_list.h"

using namespace onvif;

TEST(DataBuffer, LimitOrderAndEmpty) {
  EXPECT_EQ(data_buffer_init(0), nullptr);
  data_buffer *f = data_buffer_init(614400);
  ASSERT_NE(f, nullptr);
  std::vector<unsigned char> big(614000, 7);
  ASSERT_EQ(data_insert_head(f, big.data(), 614000), 0);
  std::vector<unsigned char> small(500, 1);
  EXPECT_EQ(data_insert_head(f, small.data(), 500), -1);  // would pass the limit
  EXPECT_EQ(data_insert_head(f, small.data(), 400), 0);
  EXPECT_EQ(data_insert_head(f, small.data(), 0), -1);
  EXPECT_EQ(data_insert_head(f, nullptr, 4), -1);
  EXPECT_EQ(buffer_empty(f), 1);
  data_entry *e = data_get_tail(f);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->length, 614000);  // oldest first
  data_entry_free(e);
  e = data_get_tail(f);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->length, 400);
  data_entry_free(e);
  EXPECT_EQ(buffer_empty(f), 0);
  EXPECT_EQ(data_get_tail(f), nullptr);
  // room again after the takes; clean frees what is left
  EXPECT_EQ(data_insert_head(f, big.data(), 614000), 0);
  EXPECT_EQ(data_buffer_clean(f), 0);
  EXPECT_EQ(buffer_empty(f), 0);
  EXPECT_EQ(data_buffer_free(f), 0);
  EXPECT_EQ(buffer_empty(nullptr), -1);
  EXPECT_EQ(data_entry_free(nullptr), -1);
}

TEST(Cbuf, CapacityWrapAndFind) {
  cbuf *r = cbuf_create(8);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->size, 9);
  EXPECT_EQ(cbuf_write_room(r), 8);  // one byte always stays free
  // R = 6, W = 2: the held bytes run 6..8 then 0..1
  for (int i = 0; i < 9; ++i) r->buffer[i] = static_cast<unsigned char>('a' + i);
  r->pFromBuf = 6;
  r->pToBuf = 2;
  EXPECT_EQ(cbuf_used(r), 5);
  char out[8] = {0};
  EXPECT_EQ(cbuf_peek(r, out, 5), 5);
  EXPECT_EQ(std::string(out, 5), "ghiab");
  EXPECT_EQ(cbuf_read(r, out, 8), 5);
  EXPECT_EQ(std::string(out, 5), "ghiab");
  EXPECT_EQ(r->pFromBuf, 2);
  EXPECT_EQ(r->iFromCircle, 1);
  EXPECT_EQ(cbuf_used(r), 0);
  // the writer's room stops one short of R and wraps at the end of the area
  EXPECT_EQ(cbuf_write_room(r), 7);
  cbuf_write_advance(r, 7);
  EXPECT_EQ(r->pToBuf, 0);
  EXPECT_EQ(r->iToCircle, 1);
  EXPECT_EQ(cbuf_write_room(r), 1);
  cbuf_write_advance(r, 1);
  EXPECT_EQ(cbuf_used(r), 8);
  EXPECT_EQ(cbuf_write_room(r), 0);
  // find: consumes up to the byte, or empties the ring
  r->buffer[5] = '$';
  EXPECT_EQ(cbuf_find(r, '$'), 1);
  EXPECT_EQ(r->pFromBuf, 5);
  EXPECT_EQ(cbuf_find(r, 'Z'), 0);
  EXPECT_EQ(cbuf_used(r), 0);
  EXPECT_EQ(cbuf_skip(r, 3), 0);
  cbuf_free(r);
}
