/*
 * Checks the player record as a block of raw bytes with typed access on top. Tests write through
 * one view and read through the other, which fixes each tested field's offset, width, sign and
 * byte order; a shifted offset would misread existing player files.
 */
#include "door/player_record.hpp"

#include <gtest/gtest.h>

namespace vel {
namespace {

TEST(PlayerRecord, FieldsSitAtTheirOffsetsLittleEndian) {
  PlayerRecord p;
  p.set(player_field::gold, 0x01020304);
  EXPECT_EQ(p.bytes[109], 0x04);
  EXPECT_EQ(p.bytes[112], 0x01);
  p.set(player_field::gems, -2);
  EXPECT_EQ(p.bytes[156], 0xFE);
  EXPECT_EQ(p.bytes[157], 0xFF);
  // Low byte first: 0x2710 is 10000.
  p.bytes[158] = 0x10;
  p.bytes[159] = 0x27;
  EXPECT_EQ(p.get(player_field::experience), 10000);
  p.bytes[179] = 2;
  EXPECT_EQ(p.get(player_field::class_id), 2);
  p.bytes[127] = 12;
  EXPECT_EQ(p.get(player_field::level), 12);
}

TEST(PlayerRecord, SkillBytesAreSigned) {
  PlayerRecord p;
  p.bytes[214] = 200;
  p.bytes[215] = 127;
  p.bytes[216] = 0x80;
  // 200 does not fit a signed byte and reads as 200 - 256 = -56.
  EXPECT_EQ(p.get(player_field::skill_death_knight), -56);
  EXPECT_EQ(p.get(player_field::skill_mystic), 127);
  EXPECT_EQ(p.get(player_field::skill_thief), -128);
}

TEST(PlayerRecord, ClearingFlirtedBarmaidClearsBothBytesAndNothingElse) {
  PlayerRecord p;
  p.bytes.fill(0xAA);
  PlayerRecord before = p;
  p.set(player_field::flirted_barmaid, 0);
  for (std::size_t i = 0; i < PlayerRecord::size; ++i) {
    // The field is two bytes wide at an odd offset; its neighbours must keep the 0xAA fill.
    if (i == 125 || i == 126) {
      EXPECT_EQ(p.bytes[i], 0) << i;
    } else {
      EXPECT_EQ(p.bytes[i], before.bytes[i]) << i;
    }
  }
}

TEST(PlayerRecord, AddingSaturatesInsteadOfWrapping) {
  PlayerRecord p;
  p.set(player_field::gems, 32000);
  p.add(player_field::gems, 1000);
  EXPECT_EQ(p.get(player_field::gems), 32767);
  p.set(player_field::gold, 2147483000);
  p.add(player_field::gold, 1000);
  EXPECT_EQ(p.get(player_field::gold), 2147483647);
  // The amount itself exceeds 32 bits, so the sum has to be formed in a wider type before it is
  // clamped.
  p.add(player_field::gold, -5000000000LL);
  EXPECT_EQ(p.get(player_field::gold), -2147483647 - 1);
  p.set(player_field::skill_mystic, 126);
  p.add(player_field::skill_mystic, 3);
  EXPECT_EQ(p.get(player_field::skill_mystic), 127);
  p.set(player_field::strength, 10);
  p.add(player_field::strength, -3);
  EXPECT_EQ(p.get(player_field::strength), 7);
}

TEST(PlayerRecord, TextLengthIsClampedToItsSpan) {
  PlayerRecord p;
  p.bytes.fill('A');
  // Byte 0 holds the length of the name. A stored 250 must not let the read run past the 77
  // characters of its span.
  p.bytes[0] = 250;
  EXPECT_EQ(p.name().size(), 77u);
  p.bytes[82] = 200;
  EXPECT_EQ(p.weapon_name().size(), 22u);
  p.set_name("Zed");
  EXPECT_EQ(p.name(), "Zed");
  EXPECT_EQ(p.bytes[0], 3);
}

}  // namespace
}  // namespace vel
