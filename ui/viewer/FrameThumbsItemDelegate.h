// The item delegate of the frame thumbnail strip: tile, thumbnail, marks and highlights.
#pragma once

#include "engine/foundation/Image.h"
#include "ui/widgets/DPICapable.h"

#include <QMetaType>
#include <QStyledItemDelegate>

class FrameThumbsListView;
class GrowingMemoryStack;

Q_DECLARE_METATYPE(const Image *)

/// Draws one frame of the strip from the item roles (UserRole + 0 has image, + 1 `const Image*`
/// thumbnail, + 2 fill mode, + 3 thumbnail size, + 4 current, + 5 secondary mark, + 6 mark text): the
/// thumbnail rendered at zoom 1 by a `BresenhamDrawer` on the delegate's own scratch stack, so repeated
/// paints allocate no scratch memory. Owned by its view; toolkit thread.
class FrameThumbsItemDelegate : public QStyledItemDelegate, public DPIReady {
  Q_OBJECT
public:
  enum Role {
    kHasImageRole = Qt::UserRole,
    kImageRole = Qt::UserRole + 1,
    kFillModeRole = Qt::UserRole + 2,
    kSizeRole = Qt::UserRole + 3,
    kCurrentRole = Qt::UserRole + 4,
    kSecondaryRole = Qt::UserRole + 5,
    kMarkRole = Qt::UserRole + 6,
  };

  explicit FrameThumbsItemDelegate(QWidget *parent);
  ~FrameThumbsItemDelegate() override;

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

  GrowingMemoryStack *scratch;
  /// The parent when it is the strip, else null.
  FrameThumbsListView *listView;
};
