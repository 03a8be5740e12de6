/*
 * Checks the arithmetic that places on-screen items: text positions, conversion between per mille
 * and pixels, the item structures of the GUI and the device, the motion grid and the tables for
 * zoom and CIF size. In the Shift functions a direction of 0 reads the first structure and fills
 * the second, and 1 does the reverse. Many tests convert one way and then back, with expected
 * numbers worked out by hand for at least one direction. Preset values in the outputs show which
 * fields a call writes or leaves alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "other_osd.h"

namespace {

TEST(OsdGeometry, TextPosition) {
  struct {
    int w, h, pos, len, norm, x, y;
  } const cases[] = {
      {704, 576, 0, 10, 0, 33, 32},    // left, first row
      {704, 576, 9, 64, 0, 616, 96},   // right, second row
      {704, 480, 2, 5, 1, 33, 150},    // NTSC: 16 rows
      {704, 576, 7, 0, 0, 33, 480},    // last row
      {704, 576, 8, 1000, 0, 0, 32},   // a long text on the right stops at 0
      {1920, 1080, 15, 20, 2, 1767, 900},
  };
  // Positions 0 to 7 run down the left side and 8 to 15 down the right. The picture height is
  // split into 18 rows, or 16 when norm is 1, and y is row 2 * (pos % 8) + 1. Position 7 at 576
  // gives 15 * 32 = 480, and position 2 at 480 gives 5 * 30 = 150.
  for (const auto &c : cases) {
    int x = -7, y = -7;
    OsdPosToXY(c.w, c.h, c.pos, c.len, &x, &y, c.norm);
    EXPECT_EQ(c.x, x) << c.pos << " " << c.w;
    EXPECT_EQ(c.y, y) << c.pos << " " << c.w;
  }
  int x = -7;
  // With one output missing the other is not written either, so x keeps its marker.
  OsdPosToXY(704, 576, 0, 1, &x, nullptr, 0);
  EXPECT_EQ(-7, x);
}

TEST(OsdGeometry, PermilleAndPixels) {
  int x = 500, y = 500;
  // The values are replaced in place, and the last converted one is also returned: y here, and x
  // further down where y is null. 500 per mille of 704 is 352, and of 576 it is 288.
  EXPECT_EQ(288, permillage_shitf(0, 704, 576, &x, &y));
  EXPECT_EQ(352, x);
  EXPECT_EQ(288, y);
  EXPECT_EQ(500, permillage_shitf(1, 704, 576, &x, &y));
  EXPECT_EQ(500, x);
  EXPECT_EQ(500, y);

  x = 1;  // 0.704 pixel rounds to 1; 0.4 to 0
  y = 1;
  permillage_shitf(0, 704, 400, &x, &y);
  EXPECT_EQ(1, x);
  EXPECT_EQ(0, y);
  x = 100;  // an empty picture side gives 0 instead of dividing by it
  y = 100;
  EXPECT_EQ(0, permillage_shitf(1, 0, 0, &x, &y));
  EXPECT_EQ(0, x);
  x = 250;
  EXPECT_EQ(176, permillage_shitf(0, 704, 576, &x, nullptr));
  EXPECT_EQ(0, permillage_shitf(0, 704, 576, nullptr, nullptr));
  x = 1000;  // large pictures do not overflow
  y = 1000;
  permillage_shitf(0, 1 << 20, 1 << 20, &x, &y);
  EXPECT_EQ(1 << 20, x);
}

TEST(OsdGeometry, NameItemPositionAndCoordinates) {
  TOsdNameGui gui{};
  std::strcpy(gui.m_cText, "Gate");
  gui.m_iPos = 3;
  gui.m_iX = 11;
  gui.m_iY = 12;
  gui.m_iItem = 77;
  TOsdNameDev dev{};
  ChnNameOsdShift(0, 704, 576, &gui, &dev);
  // For a numbered position the device structure carries the number in x and marks it with -1 in
  // y. The coordinates 11 and 12 are dropped.
  EXPECT_EQ(3, dev.m_iX);
  EXPECT_EQ(-1, dev.m_iY);
  EXPECT_EQ(77, dev.m_iItem);
  EXPECT_STREQ("Gate", dev.m_strText);

  TOsdNameGui back{};
  // The 99s prove that the way back clears the coordinates of a numbered position instead of
  // leaving what the caller had there.
  back.m_iX = back.m_iY = 99;
  ChnNameOsdShift(1, 704, 576, &back, &dev);
  EXPECT_EQ(3, back.m_iPos);
  EXPECT_EQ(0, back.m_iX);
  EXPECT_EQ(0, back.m_iY);
  EXPECT_STREQ("Gate", back.m_cText);

  gui.m_iPos = OSD_POS_EXPLICIT;
  gui.m_iX = 500;
  gui.m_iY = 250;
  ChnNameOsdShift(0, 704, 576, &gui, &dev);
  EXPECT_EQ(352, dev.m_iX);
  EXPECT_EQ(144, dev.m_iY);
  ChnNameOsdShift(1, 704, 576, &back, &dev);
  EXPECT_EQ(OSD_POS_EXPLICIT, back.m_iPos);
  EXPECT_EQ(500, back.m_iX);
  EXPECT_EQ(250, back.m_iY);

  // A full text stays whole and terminated; an unterminated device text is
  // cut at the field's width.
  std::memset(gui.m_cText, 'a', OSD_NAME_TEXT);
  // The GUI field has room for OSD_NAME_TEXT characters and a NUL. The device text is then filled
  // to its last byte, so the copy back must stop at the width and not search for a terminator.
  gui.m_cText[OSD_NAME_TEXT] = '\0';
  ChnNameOsdShift(0, 704, 576, &gui, &dev);
  EXPECT_EQ(std::string(OSD_NAME_TEXT, 'a'), dev.m_strText);
  std::memset(dev.m_strText, 'b', sizeof dev.m_strText);
  ChnNameOsdShift(1, 704, 576, &back, &dev);
  EXPECT_EQ(std::string(OSD_NAME_TEXT, 'b'), back.m_cText);

  ChnNameOsdShift(0, 704, 576, nullptr, &dev);  // ignored
}

TEST(OsdGeometry, TimeLogoTextAndCoverItems) {
  TOsdTimeGui tg{};
  tg.m_iPos = 9;
  for (int i = 0; i < 4; ++i) tg.m_iItem[i] = 10 + i;
  TOsdTimeDev td{};
  // The GUI structure has no counterpart for these two fields. They are preset because the
  // conversion must leave them as they are in the device structure.
  td.m_iKeep[0] = 555;
  td.m_iKeep[1] = 556;
  ChnTimeOsdShift(0, 704, 576, &tg, &td);
  EXPECT_EQ(9, td.m_iX);
  EXPECT_EQ(-1, td.m_iY);
  EXPECT_EQ(10, td.m_iItem[0]);
  EXPECT_EQ(12, td.m_iItem[2]);
  // The fourth item has a field of its own in the device structure, apart from the array that
  // holds the first three.
  EXPECT_EQ(13, td.m_iItem3);
  EXPECT_EQ(555, td.m_iKeep[0]);
  EXPECT_EQ(556, td.m_iKeep[1]);
  TOsdTimeGui tb{};
  ChnTimeOsdShift(1, 704, 576, &tb, &td);
  EXPECT_EQ(0, std::memcmp(&tg, &tb, sizeof tg));

  TOsdLogoGui lg{42, OSD_POS_EXPLICIT, 1000, 1000};
  TOsdLogoDev ld{};
  ChnLogoOsdShift(0, 1920, 1080, &lg, &ld);
  EXPECT_EQ(42, ld.m_iItem);
  EXPECT_EQ(1920, ld.m_iX);
  EXPECT_EQ(1080, ld.m_iY);

  // Free text: always coordinates, even for a device y of -1.
  TOsdTextDev xd{};
  // In the name and time items a y of -1 marks a numbered position, but here it is an ordinary
  // pixel value. -1000 / 576 is about -1.74 and comes out as -1, not -2.
  xd.m_iX = 352;
  xd.m_iY = -1;
  xd.m_iItem0 = 5;
  xd.m_iItem1 = 6;
  std::strcpy(xd.m_cText, "hello");
  TOsdTextGui xg{};
  ChnTextOsdShift(1, 704, 576, &xg, &xd);
  EXPECT_EQ(OSD_POS_EXPLICIT, xg.m_usPos);
  EXPECT_EQ(500, xg.m_sX);
  EXPECT_EQ(-1, xg.m_sY);  // -1 pixel is -1 per mille of 576
  EXPECT_EQ(5, xg.m_iItem[0]);
  EXPECT_EQ(6, xg.m_iItem[1]);
  EXPECT_STREQ("hello", xg.m_cText);
  xg.m_sY = 500;
  // The preset 3 is overwritten by the next conversion: even with direction 0 the GUI structure is
  // changed, its position being set to explicit.
  xg.m_usPos = 3;
  TOsdTextDev xd2{};
  ChnTextOsdShift(0, 704, 576, &xg, &xd2);
  EXPECT_EQ(352, xd2.m_iX);
  EXPECT_EQ(288, xd2.m_iY);
  EXPECT_EQ(OSD_POS_EXPLICIT, xg.m_usPos);

  // The GUI gives two corners, the device one corner with width and height. The height is (700 -
  // 200) per mille of 2000, which is 1000 pixels, not the scaled 700.
  TCoverAreaGui cg{100, 200, 600, 700};
  TCoverAreaDev cd{};
  ChnVideoCoverAreaShift(0, 1000, 2000, &cg, &cd);
  EXPECT_EQ(100, cd.m_iX);
  EXPECT_EQ(400, cd.m_iY);
  EXPECT_EQ(500, cd.m_iWidth);
  EXPECT_EQ(1000, cd.m_iHeight);
  TCoverAreaGui cb{};
  ChnVideoCoverAreaShift(1, 1000, 2000, &cb, &cd);
  EXPECT_EQ(0, std::memcmp(&cg, &cb, sizeof cg));
}

TEST(OsdGeometry, MotionGrid) {
  unsigned char cells[MD_GRID_ROWS * MD_GRID_COLS] = {};
  int rows[MD_GRID_ROWS] = {};
  cells[0] = 1;
  ChnMdAreaShift(1, rows, cells);
  // Each row packs 22 columns with column 0 at the highest bit: 1 << 21 is 0x200000. Column c is
  // bit 21 - c, so column 10 becomes bit 11.
  EXPECT_EQ(0x200000, rows[0]);
  for (int r = 1; r < MD_GRID_ROWS; ++r) EXPECT_EQ(0, rows[r]);

  // Last column is bit 0; a cell of 2 counts as set and touches no neighbour.
  std::memset(cells, 0, sizeof cells);
  cells[17 * MD_GRID_COLS + 21] = 2;
  cells[5 * MD_GRID_COLS + 10] = 1;
  ChnMdAreaShift(1, rows, cells);
  EXPECT_EQ(1, rows[17]);
  EXPECT_EQ(1 << 11, rows[5]);

  int words[MD_GRID_ROWS];
  for (int r = 0; r < MD_GRID_ROWS; ++r) words[r] = (0x2A5A5A * (r + 1)) & 0x3FFFFF;
  words[3] = -1;  // bits above column 0 are not cells
  // The extra byte is a guard against writing beyond the last cell. Row 3 is all ones, including
  // the ten bits above column 0, which must not spill into other cells.
  unsigned char out[MD_GRID_ROWS * MD_GRID_COLS + 1];
  out[MD_GRID_ROWS * MD_GRID_COLS] = 0xEE;
  ChnMdAreaShift(0, words, out);
  EXPECT_EQ(0xEE, out[MD_GRID_ROWS * MD_GRID_COLS]);
  for (int i = 0; i < MD_GRID_COLS; ++i) EXPECT_EQ(1, out[3 * MD_GRID_COLS + i]);
  int again[MD_GRID_ROWS];
  ChnMdAreaShift(1, again, out);
  for (int r = 0; r < MD_GRID_ROWS; ++r) EXPECT_EQ(words[r] & 0x3FFFFF, again[r]) << r;
  ChnMdAreaShift(1, nullptr, out);  // ignored
}

TEST(OsdGeometry, MaskZoomAndCifTables) {
  struct {
    int cls;
    uint16_t out[4];
  } const masks[] = {{0, {40, 80, 120, 160}}, {1, {20, 80, 60, 160}}, {2, {20, 40, 60, 80}},
                     {3, {10, 40, 30, 80}},   {4, {10, 20, 30, 40}},  {-1, {10, 20, 30, 40}}};
  for (const auto &m : masks) {
    // The rectangle is changed in place, so it is set up again for each class. Even and odd
    // entries scale separately: class 1 doubles the first and third and multiplies the others by
    // four. Class -1 leaves all four unchanged.
    uint16_t r[4] = {10, 20, 30, 40};
    countMaskRect(m.cls, r);
    EXPECT_EQ(0, std::memcmp(r, m.out, sizeof r)) << m.cls;
  }

  struct {
    int code, x, y, index;
  } const zooms[] = {{0, 1, 1, 0},   {2, 2, 2, 1},   {3, 4, 2, 2},  {4, 4, 4, 3},   {5, 4, 2, 2},
                     {6, 2, 2, 1},   {8, 4, 2, 2},   {9, 8, 6, 5},  {10, 8, 8, 3},  {11, 8, 8, 3},
                     {12, 12, 8, 7}, {40, 12, 4, 6}, {512, 6, 4, 4}, {7, 4, 4, 3},  {0x830, 4, 4, 3}};
  // Codes without an entry of their own, such as 7 and 0x830, give 4 by 4. The index depends on
  // the pair of factors, not the code, and the unknown pair (1, 9) below gives 0, the same as (1,
  // 1).
  for (const auto &z : zooms) {
    int x = 0, y = 0;
    osd_GetZoomTime(z.code, &x, &y);
    EXPECT_EQ(z.x, x) << z.code;
    EXPECT_EQ(z.y, y) << z.code;
    EXPECT_EQ(z.index, osd_CountSizeIndex(x, y)) << z.code;
  }
  EXPECT_EQ(0, osd_CountSizeIndex(1, 9));

  EXPECT_EQ(20, CIFx2(10, 2));
  EXPECT_EQ(20, CIFx2(10, 6));
  EXPECT_EQ(10, CIFx2(10, 3));

  struct {
    int code;
    TOsdPoint in, cif;
  } const points[] = {
      {0, {100, 50}, {200, 100}},   {2, {100, 50}, {100, 50}},     {3, {100, 50}, {50, 50}},
      {9, {1280, 720}, {352, 288}}, {10, {1280, 960}, {352, 288}}, {11, {1600, 1200}, {352, 288}},
      {12, {1920, 1080}, {352, 288}}, {512, {960, 576}, {352, 288}}, {4, {704, 576}, {352, 288}},
      {9, {-41, 5}, {-11, 2}},  // truncation toward zero
  };
  // Each code scales its own picture size to 352 by 288. In the negative case -41 * 352 / 1280 is
  // about -11.3 and must become -11, where rounding down would give -12.
  for (const auto &p : points) {
    TOsdPoint out{};
    EXPECT_EQ(0, channel_ComputeCifPos(p.code, &p.in, &out));
    EXPECT_EQ(p.cif.m_iX, out.m_iX) << p.code;
    EXPECT_EQ(p.cif.m_iY, out.m_iY) << p.code;
  }
  struct {
    int code;
    TOsdPoint cif, set;
  } const back[] = {{9, {352, 288}, {1280, 720}}, {10, {352, 288}, {1280, 960}},
                    {12, {352, 288}, {1920, 1080}}, {512, {352, 288}, {960, 576}},
                    {0, {352, 288}, {176, 144}},  {4, {352, 288}, {704, 576}}};
  for (const auto &p : back) {
    TOsdPoint out{};
    EXPECT_EQ(0, channel_ComputeSetPos(p.code, &p.cif, &out));
    EXPECT_EQ(p.set.m_iX, out.m_iX) << p.code;
    EXPECT_EQ(p.set.m_iY, out.m_iY) << p.code;
  }
  // A y of -1 marks a position number here too, so the pair passes through unscaled. Scaling would
  // have turned the 5 into 5 * 352 / 1280, which is 1.
  TOsdPoint code{5, -1}, out{};
  EXPECT_EQ(0, channel_ComputeCifPos(9, &code, &out));
  EXPECT_EQ(5, out.m_iX);
  EXPECT_EQ(-1, out.m_iY);
  EXPECT_EQ(-1, channel_ComputeSetPos(9, nullptr, &out));
  EXPECT_EQ(-1, channel_ComputeCifPos(9, &code, nullptr));
}

}  // namespace
