// What the content of rows needs, in points, by row: what the grid keeps of
// the rows it fitted, and what every undo step keeps with its workbook.
// A value like a map, but copied in O(blocks): the rows are held in blocks
// of 1,024 rows, and a copy shares every block with the original until one
// of them writes to it, which then copies that block alone. An undo step
// taken after a long scroll thus costs a pointer per block of rows, and a
// page of rows fitted after it the blocks of that page, never the whole
// record again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace app::grid {

class RowNeeds {
  public:
    // The need of the row; 0 when none is kept.
    [[nodiscard]] float at(uint32_t row) const;
    // Keeps what the row needs; 0 or less (or not a number) removes it.
    // True when that changed anything.
    bool set(uint32_t row, float points);
    void clear();

    [[nodiscard]] size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    // Every row with its need, by row.
    [[nodiscard]] std::vector<std::pair<uint32_t, float>> entries() const;
    // How many blocks of rows this and `other` hold in common, unshared.
    [[nodiscard]] size_t blocks_shared_with(const RowNeeds& other) const;

    friend bool operator==(const RowNeeds& a, const RowNeeds& b);

  private:
    static constexpr uint32_t kBlockRows = 1024;
    // The rows of one block with their needs, by row; never empty.
    using Block = std::vector<std::pair<uint32_t, float>>;
    // By row / kBlockRows, up to the last block holding a row; null for a
    // block without rows. A block held by more than one copy is not written.
    std::vector<std::shared_ptr<Block>> blocks_;
    size_t size_ = 0;
};

}  // namespace app::grid
