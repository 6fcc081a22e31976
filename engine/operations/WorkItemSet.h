// Work items of the multi-threaded engine runs: planning, lock-guarded hand-out and return.
#pragma once

#include "engine/foundation/ZICommonCriticalSection.h"

#include <cstdint>
#include <vector>

/// One rectangle of a run: the inner rectangle it produces and the outer one (inner plus borders)
/// it reads, in image coordinates. Plain record inside a `WorkItemSet` pool.
struct WorkItem {
  int64_t outerX, outerY, outerWidth, outerHeight;
  int64_t innerX, innerY, innerWidth, innerHeight;
  /// Left and top border actually used.
  int64_t offsetX, offsetY;
  WorkItem *parent;
  WorkItem *children;
  int64_t childCount;
  /// 1 while the item, an ancestor or a descendant is handed out or done.
  int32_t taken;
};

/// The planned items of one run, levels coarsest first, each level contiguous in `pool`. Planned on
/// one thread before any worker starts; afterwards `pickWorkItem` and `returnWorkItem` may be called
/// from any thread (they take `lock`), and the item rectangles are read without the lock.
class WorkItemSet {
public:
  static constexpr int kMaxLevels = 32;
  static constexpr int64_t kMinOuterSize = 48;

  WorkItemSet() = default;
  virtual ~WorkItemSet() = default;
  WorkItemSet(const WorkItemSet &) = delete;
  WorkItemSet &operator=(const WorkItemSet &) = delete;

  virtual WorkItem *items() { return pool; }
  /// Plans the area into the pool, which must hold `poolCapacityFor` items (fatal otherwise).
  /// The final flag has no meaning here.
  virtual void plan(int64_t imageW, int64_t imageH, int64_t tileW, int64_t tileH, int64_t borderSize,
                    int64_t minOuter, int64_t x, int64_t y, int64_t w, int64_t h, int64_t minStart, bool flag);

  /// 4 x ceil(w / tile side) x ceil(h / tile side), at least 1.
  static int64_t poolCapacityFor(int64_t w, int64_t h, int64_t tileW, int64_t tileH);

  struct Level {
    WorkItem *first = nullptr;
    int64_t count = 0;
  };

  int64_t imageWidth = 0, imageHeight = 0;
  int64_t areaX = 0, areaY = 0, areaWidth = 0, areaHeight = 0;
  int64_t tileWidth = 0, tileHeight = 0;
  int64_t border = 0;
  int64_t minOuterSize = kMinOuterSize;
  int64_t tileArea = 0;
  int64_t itemCount = 0;
  int64_t capacity = 0;
  Level levels[kMaxLevels];
  int64_t levelCount = 0;
  ZICommonCriticalSection lock;
  int64_t budgetCursor = 0;
  int64_t pickCount = 0;
  int64_t plainCursor = 0;
  int64_t handedOut = 0;
  int64_t minStartItems = 1;
  WorkItem *pool = nullptr;

  /// Fills `item`'s borders and outer rectangle from its inner rectangle (planning step 1).
  void placeBorders(WorkItem &item) const;
};

/// A run's set: its pool allocated with `Malloc` (tag 0xF26831D5) and freed by the destructor.
class MallocWorkItemSet final : public WorkItemSet {
public:
  explicit MallocWorkItemSet(int64_t poolCapacity);
  ~MallocWorkItemSet() override;
};

/// The engine's tile planner: owns a pool that grows to what each plan needs.
class TilePlanner final : public WorkItemSet {
public:
  void plan(int64_t imageW, int64_t imageH, int64_t tileW, int64_t tileH, int64_t borderSize, int64_t minOuter,
            int64_t x, int64_t y, int64_t w, int64_t h, int64_t minStart, bool flag) override;

private:
  std::vector<WorkItem> m_storage;
};

/// Cuts one level into the next at `out`; returns the number written, 0 when every item fits.
int64_t splitWorkItems(WorkItemSet *set, WorkItem *items, int64_t count, int64_t pieces, WorkItem *out);
/// The next item for the calling thread or null; budget 0 hands out the last level in order.
WorkItem *pickWorkItem(WorkItemSet *set, int64_t budget, int64_t minArea, int64_t *serialOut);
/// Gives a handed-out item back: it and its descendants become free, its ancestors stay taken.
void returnWorkItem(WorkItemSet *set, WorkItem *item);
/// Sets `taken` of the item and all its descendants.
void markWorkItemTree(WorkItem *item, int32_t value);
