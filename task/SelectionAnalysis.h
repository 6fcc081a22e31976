// Whether a selected area of the source is uniform and unclipped enough for noise measurement.
#pragma once

#include <QRect>
#include <QString>

#include <memory>

class Image;
class ZITask;

/// Per channel, whether a selected rectangle of the task's current source frame passes the engine's
/// uniformity check (channels of the working profile's colour model) and whether its R, G, B planes
/// are clipped, with the failing channels' names ready for the profile page's warnings. A list keeps
/// its previous text when nothing fails: the counts tell whether there is a warning.
/// Owned by the profile page; one thread.
class SelectionAnalysis {
public:
  /// A plane whose clipping measure exceeds this counts as clipped: more than a third of the area's
  /// pixels pile up in one bin at an edge of the distribution.
  static constexpr float kClippingThreshold = 0.33f;

  SelectionAnalysis();
  ~SelectionAnalysis();
  SelectionAnalysis(const SelectionAnalysis &) = delete;
  SelectionAnalysis &operator=(const SelectionAnalysis &) = delete;

  /// Analyses `rectangle` (inclusive source pixels, clipped to the frame first). Without a task, a
  /// source frame or pixels inside the frame the record stays not valid and holds no area.
  void analyze(const QRect &rectangle, ZITask *task);
  /// Marks the record not valid and frees the area's pixels.
  void clear();
  int nonUniformChannelCount() const;
  int clippedChannelCount() const;

  // Fields in order.
  QRect rectangle;
  std::unique_ptr<Image> area;
  bool uniform[3] = {true, true, true};
  float noiseMagnitude = 0.0f;
  QString nonUniformChannels;
  float clipping[3] = {0.0f, 0.0f, 0.0f};
  QString clippedChannels;
  bool valid = false;
};
