// SPDX-License-Identifier: Apache-2.0
// The coverage index's cell tables: the hash table of a tier's grid cells, and the groups of rows
// and representatives by cell that a bulk decision uses.
#include "coverage_index_parts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "stavelin/error.hpp"

namespace stavelin {

using namespace detail;  // the shared parts of the index (coverage_index_parts.hpp)

// ---------------------------------------------------------------------------------------------
// CellTable

namespace detail {

const CellSlot* CellTable::find(std::uint64_t code) const noexcept {
  if (tags_.empty()) return nullptr;
  const std::size_t mask = tags_.size() - 1;
  const std::uint8_t tag = tag_of(code);
  for (std::size_t i = code & mask;; i = (i + 1) & mask) {
    const std::uint8_t t = tags_[i];
    if (t == 0) return nullptr;
    if (t == tag) {
      const CellSlot& cell = cells_[numbers_[i]];
      if (cell.code == code) return &cell;
    }
  }
}

CellSlot& CellTable::find_or_add(std::uint64_t code) {
  if (const CellSlot* cell = find(code)) return const_cast<CellSlot&>(*cell);
  // Room first, so that a failed allocation changes nothing.
  cells_.reserve_one_more();
  if (4 * (cells_.size() + 1) > 3 * tags_.size()) grow();
  const std::size_t mask = tags_.size() - 1;
  std::size_t i = code & mask;
  while (tags_[i] != 0)
    i = (i + 1) & mask;
  const std::size_t number = cells_.size();
  cells_.push_back(CellSlot(code));
  tags_[i] = tag_of(code);
  numbers_[i] = static_cast<std::uint32_t>(number);
  return cells_[number];
}

// At most three quarters full: linear probing stays short, and a miss mostly reads one or two
// tag bytes. The larger table is filled before it replaces the current one, which a failed
// allocation therefore leaves intact.
void CellTable::grow() {
  std::size_t size = 64;
  while (3 * size < 4 * (cells_.size() + 1))
    size *= 2;
  LargeVector<std::uint8_t> tags(size, 0);
  LargeVector<std::uint32_t> numbers(size);
  const std::size_t mask = size - 1;
  for (std::size_t n = 0; n < cells_.size(); ++n) {
    const std::uint64_t code = cells_[n].code;
    std::size_t i = code & mask;
    while (tags[i] != 0)
      i = (i + 1) & mask;
    tags[i] = tag_of(code);
    numbers[i] = static_cast<std::uint32_t>(n);
  }
  tags_.swap(tags);
  numbers_.swap(numbers);
}

void CellTable::release() noexcept {
  LargeVector<std::uint8_t>().swap(tags_);
  LargeVector<std::uint32_t>().swap(numbers_);
  cells_.release();
}

}  // namespace detail

namespace detail {

void CellGroups::reset(std::size_t items) {
  std::size_t size = 16;
  while (size < 2 * items)
    size *= 2;
  slots.assign(size, 0);
  cells.clear();
  cells.reserve(items);
  cell_of.assign(items, 0);
  members.resize(items);
}

void CellGroups::add(std::size_t item, std::uint64_t unmixed, std::uint64_t code) {
  const std::size_t mask = slots.size() - 1;
  std::size_t i = code & mask;
  while (slots[i] != 0 && cells[slots[i] - 1].code != code)
    i = (i + 1) & mask;
  if (slots[i] == 0) {
    // At most one cell per item, and room for them was reserved: this cannot allocate.
    cells.push_back(Cell{unmixed, code, 0, 0});
    slots[i] = static_cast<std::uint32_t>(cells.size());
  }
  cell_of[item] = slots[i];
  ++cells[slots[i] - 1].count;
}

void CellGroups::group() {
  std::uint32_t begin = 0;
  for (Cell& cell : cells) {
    cell.begin = begin;
    begin += cell.count;
    cell.count = 0;
  }
  for (std::size_t item = 0; item < cell_of.size(); ++item)
    if (cell_of[item] != 0) {
      Cell& cell = cells[cell_of[item] - 1];
      members[cell.begin + cell.count++] = static_cast<std::uint32_t>(item);
    }
}

const CellGroups::Cell* CellGroups::find(std::uint64_t code) const noexcept {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = code & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = slots[i];
    if (slot == 0) return nullptr;
    if (cells[slot - 1].code == code) return &cells[slot - 1];
  }
}

}  // namespace detail

}  // namespace stavelin
