// Planning, hand-out and return of work items.
#include "engine/operations/WorkItemSet.h"

#include "engine/foundation/Allocator.h"
#include "engine/foundation/ErrorLog.h"

#include <algorithm>

namespace {

constexpr uint64_t kPoolTag = 0xF26831D5;

// Expects a value of at least zero and a positive step: 130 with step 64 gives 192, and 128 stays
// 128.
int64_t roundUpTo(int64_t value, int64_t step) {
  return (value + step - 1) / step * step;
}

int64_t ceilDiv(int64_t a, int64_t b) {
  return (a + b - 1) / b;
}

// A coarser item that contains a handed-out piece must not be handed out itself, or the piece
// would be processed twice. The walk ends at the root, whose parent is null.
void markAncestors(WorkItem *item) {
  for (WorkItem *p = item->parent; p; p = p->parent)
    p->taken = 1;
}

} // namespace

// An area of 1000 x 500 with tiles of 256 gives 4 x 4 x 2 = 32 items. An empty area still gets one
// slot because plan always writes a root.
int64_t WorkItemSet::poolCapacityFor(int64_t w, int64_t h, int64_t tileW, int64_t tileH) {
  if (w <= 0 || h <= 0 || tileW <= 0 || tileH <= 0)
    return 1;
  return 4 * ceilDiv(w, tileW) * ceilDiv(h, tileH);
}

void WorkItemSet::placeBorders(WorkItem &item) const {
  // Horizontal, then the same vertically; only the left and top borders widen to the minimum.
  int64_t left = std::min(border, item.innerX);
  const int64_t right = std::min(border, imageWidth - item.innerX - item.innerWidth);
  // With border 8 and minimum 48, an item 16 wide at x 100 has 8 + 16 + 8 = 32, so left grows by
  // 16 to 24 and the outer rectangle starts at 76. Near the left image edge the growth stops at
  // innerX, and the outer width may stay below the minimum.
  if (item.innerWidth + left + right < minOuterSize)
    left = std::min(item.innerX, left + (minOuterSize - (item.innerWidth + left + right)));
  int64_t top = std::min(border, item.innerY);
  const int64_t bottom = std::min(border, imageHeight - item.innerY - item.innerHeight);
  if (item.innerHeight + top + bottom < minOuterSize)
    top = std::min(item.innerY, top + (minOuterSize - (item.innerHeight + top + bottom)));
  item.offsetX = left;
  item.offsetY = top;
  item.outerX = item.innerX - left;
  item.outerY = item.innerY - top;
  item.outerWidth = item.innerWidth + left + right;
  item.outerHeight = item.innerHeight + top + bottom;
}

// Builds the levels breadth first, each right behind the one before, so pool order runs from
// coarse to fine. It takes no lock and rewrites the pool, which makes item pointers from an
// earlier plan meaningless.
void WorkItemSet::plan(int64_t imageW, int64_t imageH, int64_t tileW, int64_t tileH, int64_t borderSize,
                       int64_t minOuter, int64_t x, int64_t y, int64_t w, int64_t h, int64_t minStart, bool) {
  imageWidth = imageW;
  imageHeight = imageH;
  areaX = x;
  areaY = y;
  areaWidth = w;
  areaHeight = h;
  tileWidth = tileW;
  tileHeight = tileH;
  border = borderSize;
  minOuterSize = minOuter;
  minStartItems = minStart;
  tileArea = (tileW + 2 * borderSize) * (tileH + 2 * borderSize);
  itemCount = 0;
  levelCount = 0;
  if (capacity < poolCapacityFor(w, h, tileW, tileH) || !pool)
    fatalAssertion("work item pool below its planned capacity", static_cast<uint64_t>(capacity),
                   static_cast<uint64_t>(poolCapacityFor(w, h, tileW, tileH)));

  WorkItem &root = pool[0];
  // Malloc leaves the pool unset, so the root is cleared first. Its null parent is what ends
  // markAncestors.
  root = WorkItem{};
  root.innerX = x;
  root.innerY = y;
  root.innerWidth = w;
  root.innerHeight = h;
  placeBorders(root);
  itemCount = 1;
  levels[0] = {pool, 1};
  levelCount = 1;
  bool first = true;
  while (levelCount < kMaxLevels) {
    const Level &last = levels[levelCount - 1];
    // Splitting in three first lets the level sizes run 1, 3, 6 instead of 1, 2, 4, 8, which meets
    // these minimum counts more closely. Only the first split differs.
    const int64_t pieces = (first && (minStart == 3 || minStart == 5 || minStart == 6)) ? 3 : 2;
    first = false;
    const int64_t n = splitWorkItems(this, last.first, last.count, pieces, pool + itemCount);
    if (n <= 0)
      break;
    levels[levelCount] = {pool + itemCount, n};
    ++levelCount;
    itemCount += n;
  }
  for (int64_t i = 0; i < itemCount; ++i)
    pool[i].taken = 0;
  // Skips coarse levels with too few items to start on. With levels of 1, 2, 4 and 8 items and
  // minStart 4, the cursor ends at 3, the first item of the third level. The last level is never
  // skipped.
  budgetCursor = 0;
  for (int64_t l = 0; l + 1 < levelCount && levels[l].count < minStartItems; ++l)
    budgetCursor += levels[l].count;
  pickCount = 0;
  plainCursor = 0;
  handedOut = 0;
}

MallocWorkItemSet::MallocWorkItemSet(int64_t poolCapacity) {
  capacity = std::max<int64_t>(poolCapacity, 1);
  pool = static_cast<WorkItem *>(Malloc(static_cast<uint64_t>(capacity) * sizeof(WorkItem), kPoolTag));
}

MallocWorkItemSet::~MallocWorkItemSet() {
  Free(pool);
}

void TilePlanner::plan(int64_t imageW, int64_t imageH, int64_t tileW, int64_t tileH, int64_t borderSize,
                       int64_t minOuter, int64_t x, int64_t y, int64_t w, int64_t h, int64_t minStart, bool flag) {
  const int64_t needed = poolCapacityFor(w, h, tileW, tileH);
  // Growing may move the storage, so the pool pointer and capacity are taken again before the base
  // class plans. The storage never shrinks.
  if (static_cast<int64_t>(m_storage.size()) < needed)
    m_storage.resize(static_cast<size_t>(needed));
  pool = m_storage.data();
  capacity = static_cast<int64_t>(m_storage.size());
  WorkItemSet::plan(imageW, imageH, tileW, tileH, borderSize, minOuter, x, y, w, h, minStart, flag);
}

int64_t splitWorkItems(WorkItemSet *set, WorkItem *items, int64_t count, int64_t pieces, WorkItem *out) {
  if (count < 1)
    return 0;
  const int64_t tw = set->tileWidth;
  const int64_t th = set->tileHeight;
  bool anyTooLarge = false;
  for (int64_t i = 0; i < count; ++i)
    anyTooLarge = anyTooLarge || items[i].innerWidth > tw || items[i].innerHeight > th;
  if (!anyTooLarge)
    return 0;
  WorkItem *const poolEnd = set->pool + set->capacity;
  int64_t written = 0;
  auto emit = [&](const WorkItem &piece) {
    if (out + written >= poolEnd)
      fatalAssertion("work item pool capacity exceeded", static_cast<uint64_t>(set->capacity),
                     static_cast<uint64_t>(set->areaWidth * set->areaHeight));
    out[written++] = piece;
  };
  for (int64_t i = 0; i < count; ++i) {
    WorkItem &item = items[i];
    WorkItem *const firstChild = out + written;
    const int64_t before = written;
    if (item.innerWidth <= tw && item.innerHeight <= th) {
      // An item that already fits goes down as its own single child. Every level therefore covers
      // the whole area, and handing out just the last level misses nothing.
      WorkItem copy = item;
      copy.parent = &item;
      copy.children = nullptr;
      copy.childCount = 0;
      emit(copy);
    } else {
      const bool alongX = item.innerWidth > tw && item.innerWidth > item.innerHeight;
      const int64_t size = alongX ? item.innerWidth : item.innerHeight;
      const int64_t step = alongX ? tw : th;
      for (int64_t k = 0; k < pieces; ++k) {
        // Cuts fall on multiples of the tile side, and each piece starts where the one before
        // ends. A size of 1000 with step 256 gives 512 and 488. A size of 300 in three pieces
        // gives 256, an empty piece that is skipped, and 44.
        const int64_t s = std::min(size, roundUpTo(k * size / pieces, step));
        const int64_t e = std::min(size, roundUpTo((k + 1) * size / pieces, step));
        if (s == e)
          continue;
        WorkItem piece{};
        piece.innerX = item.innerX;
        piece.innerY = item.innerY;
        piece.innerWidth = item.innerWidth;
        piece.innerHeight = item.innerHeight;
        if (alongX) {
          piece.innerX += s;
          piece.innerWidth = e - s;
        } else {
          piece.innerY += s;
          piece.innerHeight = e - s;
        }
        set->placeBorders(piece);
        piece.parent = &item;
        emit(piece);
      }
    }
    item.children = firstChild;
    item.childCount = written - before;
  }
  return written;
}

// Takes no lock itself; pickWorkItem and returnWorkItem call it while holding the set's lock.
void markWorkItemTree(WorkItem *item, int32_t value) {
  item->taken = value;
  for (int64_t i = 0; i < item->childCount; ++i)
    markWorkItemTree(item->children + i, value);
}

// Needs a planned set. Null means that nothing suitable is left for this budget, or that the
// chosen item is smaller than minArea.
WorkItem *pickWorkItem(WorkItemSet *set, int64_t budget, int64_t minArea, int64_t *serialOut) {
  ZICriticalSectionGuard guard(set->lock);
  WorkItem *chosen = nullptr;
  if (budget <= 0) {
    const WorkItemSet::Level &last = set->levels[set->levelCount - 1];
    while (set->plainCursor < last.count) {
      WorkItem *item = last.first + set->plainCursor;
      ++set->plainCursor;
      if (item->taken != 1) {
        chosen = item;
        break;
      }
    }
    if (!chosen)
      return nullptr;
    chosen->taken = 1;
    markAncestors(chosen);
  } else {
    WorkItem *pool = set->items();
    const int64_t n = set->itemCount;
    auto area = [](const WorkItem &item) { return item.outerWidth * item.outerHeight; };
    // The first two picks scan for the largest fit, and the earlier item wins a tie. Later picks
    // take the first fit from the cursor, which saves rescanning the pool under the lock.
    if (set->pickCount < 2) {
      for (int64_t i = set->budgetCursor; i < n; ++i)
        if (pool[i].taken == 0 && area(pool[i]) <= budget && (!chosen || area(pool[i]) > area(*chosen)))
          chosen = pool + i;
      ++set->pickCount;
    } else {
      int64_t i = set->budgetCursor;
      while (i < n && !(pool[i].taken == 0 && area(pool[i]) <= budget))
        ++i;
      if (i < n)
        chosen = pool + i;
      set->budgetCursor = i < n ? i + 1 : n;
    }
    if (!chosen || area(*chosen) < minArea)
      return nullptr;
    // Descendants are marked as well as ancestors, since both overlap the chosen rectangle.
    markWorkItemTree(chosen, 1);
    markAncestors(chosen);
  }
  if (serialOut)
    *serialOut = set->handedOut;
  ++set->handedOut;
  return chosen;
}

// Ancestors stay taken because other parts of them may be out or done. The cursors go back to
// zero, since the freed item may lie behind them and would otherwise not be found.
void returnWorkItem(WorkItemSet *set, WorkItem *item) {
  ZICriticalSectionGuard guard(set->lock);
  markWorkItemTree(item, 0);
  set->budgetCursor = 0;
  set->plainCursor = 0;
  // The next budgeted hand-outs look for the largest fit again.
  set->pickCount = 0;
  --set->handedOut;
}
