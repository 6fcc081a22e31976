// The cancel source that engine runs poll.
#pragma once

/// The cancel source of an engine run, owned by the run. The filter passes only ask it; the engine
/// operations implement it (a chained notifier records an outer stop in the run's cancel flag).
/// Implementations must be safe to ask from many worker threads at once.
class TerminateNotifier {
public:
  virtual ~TerminateNotifier() = default;
  /// True once the run must stop; stays true from then on.
  virtual bool isTerminated() = 0;
};
