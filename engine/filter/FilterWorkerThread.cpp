// The job's worker threads and their joining.
#include "engine/filter/FilterWorkerThread.h"

#include "engine/filter/MotionJob.h"

#include <exception>

void runChannelBlend(const ChannelBlendWork &work) {
  compensateChannel(*work.state, work.source, work.destination, work.width, work.height, work.sampleType,
                    work.records, work.blocksX, work.blocksY, work.bandBuffer, work.rowTable, work.centreMeans,
                    work.perBlock, *work.result);
}

FilterWorkerThread::~FilterWorkerThread() {
  // run() reads members of this class, so the thread ends here at the latest; a routine's
  // exception is joinWorkers' to pass on, and none may leave a destructor.
  try {
    join();
  } catch (...) {
  }
}

// Keeps addresses only, so everything passed must outlive the thread's run. The fields carry no
// lock: call this before start, as with the other setters.
void FilterWorkerThread::setNeighbours(TemporalFilterState &state, GrowingMemoryStack *stack, Image *const *neighbours,
                                       Image *const *outputs, const Image &centre, NeighbourFrameResult *results) {
  m_mode = 0;
  m_state = &state;
  m_stack = stack;
  m_neighbours = neighbours;
  m_outputs = outputs;
  m_centre = &centre;
  m_results = results;
}

void FilterWorkerThread::setSearch(const PaddedPlane &neighbourPlane, const PaddedPlane &centrePlane,
                                   int64_t blockCount, std::atomic<int64_t> &blockCounter, BlockMatch *records) {
  m_mode = 1;
  m_neighbourPlane = &neighbourPlane;
  m_centrePlane = &centrePlane;
  m_blockCount = blockCount;
  // The counter's address is kept, so threads given the same one work on a single count.
  m_blockCounter = &blockCounter;
  m_records = records;
}

void FilterWorkerThread::setChannel(const ChannelBlendWork &work) {
  m_mode = 2;
  // The struct is copied, so the caller may reuse its own for the next worker; the buffers it
  // points to must last until the join.
  m_channel = work;
}

void FilterWorkerThread::run() {
  switch (m_mode) {
  case 0:
    compensateNeighbourFrames(*m_state, m_neighbours, *m_centre, m_outputs, m_results, m_stack);
    break;
  case 1:
    searchBlocks(*m_neighbourPlane, *m_centrePlane, m_blockCount, *m_blockCounter, m_records);
    break;
  case 2:
    runChannelBlend(m_channel);
    break;
  // Mode -1 lands here: a thread started without a setter call returns without doing anything.
  default:
    break;
  }
}

void joinWorkers(std::vector<std::unique_ptr<FilterWorkerThread>> &workers) {
  std::exception_ptr first;
  for (auto &worker : workers) {
    try {
      worker->join();
    } catch (...) {
      // First in creation order, not in time; later exceptions are dropped.
      if (!first)
        first = std::current_exception();
    }
    worker.reset();
  }
  workers.clear();
  // Rethrowing only after the loop means no worker still uses the caller's buffers while the
  // exception unwinds, and the vector is empty on either path.
  if (first)
    std::rethrow_exception(first);
}
