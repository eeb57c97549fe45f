// SPDX-License-Identifier: Apache-2.0
// The snapshot codec: CRC-32C against its published check value and across both implementations,
// and the frame checks every restore starts with.
#include "stavelin/snapshot.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace {

using stavelin::crc32c;
using stavelin::crc32c_portable;

std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

TEST(Crc32c, MatchesPublishedCheckValues) {
  // The check value of CRC-32C, and the iSCSI test vectors of 32 zero and 32 0xFF bytes.
  EXPECT_EQ(crc32c(bytes_of("123456789")), 0xE3069283u);
  EXPECT_EQ(crc32c_portable(bytes_of("123456789")), 0xE3069283u);
  const std::vector<std::byte> zeros(32, std::byte{0});
  const std::vector<std::byte> ones(32, std::byte{0xFF});
  EXPECT_EQ(crc32c(zeros), 0x8A9136AAu);
  EXPECT_EQ(crc32c(ones), 0x62A8AB43u);
  EXPECT_EQ(crc32c({}), 0u);
}

TEST(Crc32c, BothImplementationsAgreeOnEveryLengthAndAlignment) {
  std::mt19937_64 random(7);
  std::vector<std::byte> data(3 * 4096 * 3 + 64);
  for (auto& b : data)
    b = static_cast<std::byte>(random());
  // Lengths around the three-stream block size and its multiples, at unaligned starts.
  for (const std::size_t length : {0, 1, 7, 8, 9, 63, 4096, 12287, 12288, 12289, 24576, 36871}) {
    for (const std::size_t offset : {0, 1, 3, 8}) {
      if (offset + length > data.size()) continue;
      const std::span<const std::byte> piece(data.data() + offset, length);
      EXPECT_EQ(crc32c(piece), crc32c_portable(piece)) << length << " at " << offset;
    }
  }
}

TEST(Crc32c, ContinuesAcrossPieces) {
  std::mt19937_64 random(11);
  std::vector<std::byte> data(50000);
  for (auto& b : data)
    b = static_cast<std::byte>(random());
  const std::uint32_t whole = crc32c(data);
  for (const std::size_t cut : {0, 1, 4095, 12288, 30001, 50000}) {
    const std::span<const std::byte> all(data);
    EXPECT_EQ(crc32c(all.subspan(cut), crc32c(all.first(cut))), whole) << cut;
    EXPECT_EQ(crc32c_portable(all.subspan(cut), crc32c_portable(all.first(cut))), whole) << cut;
  }
}

// A frame around an empty body, written by the writer and read back by open_snapshot.
TEST(SnapshotFrame, RoundTripsAndRejectsEachFieldAlone) {
  std::vector<std::byte> frame(stavelin::kSnapshotOverhead + 8);
  stavelin::SnapshotWriter writer(frame, stavelin::SnapshotKind::EventLog);
  writer.u64(0x0102030405060708u);
  writer.finish();
  // Little-endian fields: the body's first byte is the value's lowest.
  EXPECT_EQ(frame[stavelin::kSnapshotHeaderSize], std::byte{0x08});

  auto opened = stavelin::open_snapshot(frame, stavelin::SnapshotKind::EventLog);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->u64(), 0x0102030405060708u);
  EXPECT_TRUE(stavelin::check_fully_read(*opened).has_value());

  const auto reason = [](std::span<const std::byte> data, stavelin::SnapshotKind kind) {
    auto result = stavelin::open_snapshot(data, kind);
    return result ? std::string("accepted") : std::string(result.error().reason());
  };
  EXPECT_EQ(reason(frame, stavelin::SnapshotKind::CoverageMeter),
            "invalid snapshot: holds another kind of object");
  EXPECT_EQ(reason(std::span(frame).first(27), stavelin::SnapshotKind::EventLog),
            "invalid snapshot: truncated");
  std::vector<std::byte> longer = frame;
  longer.push_back(std::byte{0});
  EXPECT_EQ(reason(longer, stavelin::SnapshotKind::EventLog), "invalid snapshot: trailing bytes");
  std::vector<std::byte> flipped = frame;
  flipped[stavelin::kSnapshotHeaderSize + 3] ^= std::byte{0x10};
  EXPECT_EQ(reason(flipped, stavelin::SnapshotKind::EventLog),
            "invalid snapshot: checksum mismatch");

  // A reader that runs out reports truncation once, whatever was read after.
  stavelin::SnapshotReader short_body{std::span(frame).subspan(stavelin::kSnapshotHeaderSize, 4)};
  EXPECT_EQ(short_body.u64(), 0u);
  EXPECT_TRUE(short_body.failed());
  EXPECT_FALSE(stavelin::check_fully_read(short_body).has_value());
  EXPECT_FALSE(short_body.fits(1, 8));
  EXPECT_FALSE(stavelin::SnapshotReader(frame).fits(UINT64_MAX, 16));
}

}  // namespace
