// The file allocation table of a FAT volume, held in memory: one entry per cluster, 12, 16 or
// 32 bits wide (of the 32 bits FAT32 uses the low 28; the top four are kept as found).
//
//   entry value   meaning
//   0             the cluster is free
//   2..N+1        the next cluster of the chain (N: the volume's cluster count)
//   FF7h/FFF7h/0FFFFFF7h   a bad cluster, never handed out
//   FF8h../FFF8h../0FFFFFF8h..   the last cluster of a chain
// Entries 0 and 1 hold the media descriptor and flags; clusters are numbered from 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kz {

enum class FatKind { fat12, fat16, fat32 };

class FatTable {
  public:
    FatTable() = default;
    // `bytes` holds the table as far as it covers the volume's clusters (bytesFor); clusters
    // from `usable` + 2 on lie beyond the medium and are never handed out.
    FatTable(FatKind kind, uint32_t clusterCount, uint32_t usable, std::vector<uint8_t> bytes);

    // How many bytes of table the entries of clusters 0 .. clusterCount + 1 take.
    static uint64_t bytesFor(FatKind kind, uint64_t clusterCount);

    FatKind kind() const { return kind_; }
    uint32_t clusterCount() const { return clusterCount_; }
    uint32_t usableClusters() const { return usable_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    // An entry, as the chain sees it: beyond the table it reads as a bad cluster.
    uint32_t get(uint32_t cluster) const;
    // Sets an entry of the volume's clusters, keeping the free count; others are left alone.
    void set(uint32_t cluster, uint32_t value);
    bool isEnd(uint32_t value) const { return value >= endFrom(); }
    uint32_t endMark() const;
    bool inVolume(uint32_t cluster) const { return cluster >= 2 && cluster < clusterCount_ + 2; }

    uint32_t freeCount() const { return free_; }
    // Where the search for a free cluster starts next.
    uint32_t nextFree() const { return next_; }
    void setNextFree(uint32_t cluster) { next_ = cluster; }
    // A free cluster, marked as the end of a chain; 0 when none is left.
    uint32_t allocate();
    // Frees a chain from `first` as far as it can be followed.
    void freeChain(uint32_t first);

    // Whether entries changed since the last markWritten, and the byte ranges [from, to) of
    // the table that hold them, in whole blocks of `dirtyBlock` bytes.
    static constexpr uint32_t dirtyBlock = 512;
    bool dirty() const { return dirtyCount_ != 0; }
    std::vector<std::pair<uint64_t, uint64_t>> dirtyRanges() const;
    void markWritten();

  private:
    uint32_t endFrom() const;
    void touch(uint64_t from, uint64_t to);
    void touchBlock(size_t block);

    FatKind kind_ = FatKind::fat12;
    uint32_t clusterCount_ = 0;
    uint32_t usable_ = 0;
    std::vector<uint8_t> bytes_;
    uint32_t free_ = 0;
    uint32_t next_ = 2;
    std::vector<bool> dirty_; // per block of the table
    size_t dirtyCount_ = 0;
};

} // namespace kz
