#include "ui/widgets/SidePanelScrollArea.h"

#include "ui/widgets/EditableLabel.h"
#include "ui/widgets/Labels.h"
#include "ui/widgets/Lines.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/Sliders.h"

#include <QCheckBox>
#include <QLabel>
#include <QScrollBar>

#include <algorithm>
#include <cstring>

Q_DECLARE_METATYPE(SidePanelGroupBox *)

namespace {

constexpr int kGroupGap = 3;
constexpr int kSliderGap = 2;
constexpr int kSeparatorGap = 4;

} // namespace

SidePanelScrollArea::SidePanelScrollArea(QWidget *parent) : DraggableScrollArea(parent) {
  qRegisterMetaType<SidePanelGroupBox *>("SidePanelGroupBox*");
  registerDoubleClickableLabelPtrMetaType();
}

bool SidePanelScrollArea::readSwitch(const bool *reference) {
  if (reference == nullptr)
    return false;
  // Read the byte: a preset file may hold any value there, and a bool holding 2 is undefined to load.
  unsigned char byte = 0;
  std::memcpy(&byte, reference, 1);
  return byte != 0;
}

void SidePanelScrollArea::setContentWidget(QWidget *widget) {
  if (QWidget *previous = this->widget())
    m_containers.remove(previous);
  setWidget(widget);
  m_containers.insert(widget, ContainerInfo{});
  widget->setFixedHeight(0);
  setAutoFillBackground(false);
  if (QWidget *viewportWidget = widget->parentWidget())
    viewportWidget->setAutoFillBackground(false);
  widget->setAutoFillBackground(false);
}

int SidePanelScrollArea::rowTop(QWidget *container, int spacing, int gap) const {
  const ContainerInfo c = info(container);
  return c.nextTop + spacing + (c.empty ? 0 : gap);
}

void SidePanelScrollArea::growContainer(QWidget *container, int height) {
  for (QWidget *w = container; w != nullptr && m_containers.contains(w); w = w->parentWidget()) {
    ContainerInfo &c = m_containers[w];
    w->setFixedHeight(w->height() + height);
    c.nextTop += height;
    c.empty = false;
  }
}

void SidePanelScrollArea::registerGroup(SidePanelGroupBox *group, bool indentChildren, int indentation) {
  ContainerInfo c;
  c.nextTop = group->height();
  c.indentChildren = indentChildren;
  c.indentation = indentation;
  m_containers.insert(group, c);
  connect(group, &SidePanelGroupBox::heightChanged, this, &SidePanelScrollArea::onHeightChanged);
}

void SidePanelScrollArea::addCollapsibleGroupBox(QWidget *parent, CollapsibleGroupBox **groupBox,
                                                 const QString &title, const QString &toolTip, int options,
                                                 const bool *reference, int spacing) {
  const ContainerInfo p = info(parent);
  const int indentation = p.indentChildren ? p.indentation + kGroupIndent : p.indentation;
  auto *group = new CollapsibleGroupBox(parent, options & BoldTitle, options & Collapsible, options & WithCheckBox,
                                        options & WithTuningToggle, options & ShowIcon);
  group->setTitle(title);
  group->setTitleToolTip(toolTip);
  group->setSwitchRightMargin(21);
  const int gap = p.empty ? 0 : kGroupGap;
  group->setFixedSize(kContentWidth - indentation, group->collapsedHeight() + 3);
  group->move(indentation - p.indentation, p.nextTop + spacing + gap);
  if (reference != nullptr) {
    if (group->toggleButton() != nullptr)
      group->setChecked(readSwitch(reference));
    else if (group->checkBox() != nullptr)
      group->setChecked(readSwitch(reference));
  }
  growContainer(parent, gap + spacing + group->height());
  registerGroup(group, true, indentation);
  connect(group, &CollapsibleGroupBox::collapsedStateChanged, this, &SidePanelScrollArea::onCollapsedStateChanged);
  if (groupBox != nullptr)
    *groupBox = group;
}

void SidePanelScrollArea::addContainerGroupBox(QWidget *parent, ContainerGroupBox **container,
                                               const QString &toolTip, int spacing, bool indentChildren,
                                               bool indentSelf) {
  const ContainerInfo p = info(parent);
  const bool indent = p.indentChildren && indentChildren && indentSelf;
  const int indentation = indent ? p.indentation + kGroupIndent : p.indentation;
  auto *group = new ContainerGroupBox(parent);
  group->setToolTip(toolTip);
  const int gap = p.empty ? 0 : kGroupGap;
  group->setFixedSize(kContentWidth - indentation, 1);
  group->move(indentation - p.indentation, p.nextTop + spacing + gap);
  growContainer(parent, gap + spacing + 1);
  registerGroup(group, indentChildren, indentation);
  if (container != nullptr)
    *container = group;
}

void SidePanelScrollArea::addIconSlider(QWidget *parent, QLabel **captionLabel, const QString &caption,
                                        DoubleClickableLabel **iconLabel, float floatMinimum, float floatMaximum,
                                        const QString &iconName, const QString &iconToolTip,
                                        FixedPosSlider **slider, const QString &toolTip, int minimum, int maximum,
                                        int step, int pageStep, const float *reference, const QString &name,
                                        EditableLabel **valueLabel, const QString &valueToolTip, int spacing,
                                        int captionXOffset, bool showZeroAsOff) {
  addSliderRow(false, parent, captionLabel, caption, iconLabel, floatMinimum, floatMaximum, iconName, iconToolTip,
               slider, toolTip, minimum, maximum, step, pageStep, reference, name, valueLabel, valueToolTip, spacing,
               captionXOffset, showZeroAsOff);
}

void SidePanelScrollArea::addSlider(QWidget *parent, DoubleClickableLabel **iconLabel, const QString &iconName,
                                    const QString &iconToolTip, FixedPosSlider **slider, float floatMinimum,
                                    float floatMaximum, const QString &toolTip, int minimum, int maximum, int step,
                                    int pageStep, const float *reference, const QString &name,
                                    EditableLabel **valueLabel, const QString &valueToolTip) {
  addSliderRow(true, parent, nullptr, QString(), iconLabel, floatMinimum, floatMaximum, iconName, iconToolTip, slider,
               toolTip, minimum, maximum, step, pageStep, reference, name, valueLabel, valueToolTip, 0, 0, true);
}

void SidePanelScrollArea::addSliderRow(bool titleLine, QWidget *parent, QLabel **captionLabel,
                                       const QString &caption, DoubleClickableLabel **iconLabel, float floatMinimum,
                                       float floatMaximum, const QString &iconName, const QString &iconToolTip,
                                       FixedPosSlider **slider, const QString &toolTip, int minimum, int maximum,
                                       int step, int pageStep, const float *reference, const QString &name,
                                       EditableLabel **valueLabel, const QString &valueToolTip, int spacing,
                                       int captionXOffset, bool showZeroAsOff) {
  const ContainerInfo p = info(parent);
  const int indent = p.indentation;
  const int captionIndent = p.indentChildren ? kCaptionIndent : 0;
  auto *group = qobject_cast<SidePanelGroupBox *>(parent);
  const int a = titleLine ? (group != nullptr ? group->titleTop() : 0) : 1;
  const int gap = titleLine || p.empty ? 0 : kSliderGap;
  if (titleLine)
    spacing = 0;
  const int top = titleLine ? 0 : p.nextTop + spacing + gap;

  if (!titleLine) {
    auto *label = new QLabel(parent);
    label->setContentsMargins(1, 0, 0, 0);
    label->setText(caption);
    label->setToolTip(toolTip);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->move(captionXOffset + captionIndent, top + a);
    label->setFixedHeight(18);
    label->setFixedWidth((iconName.isEmpty() ? 111 : 84) - captionXOffset);
    if (captionLabel != nullptr)
      *captionLabel = label;
  }
  if (!iconName.isEmpty()) {
    auto *icon = new DoubleClickableLabel(parent);
    icon->setPixmap(DPICapable::loadPixmap(iconName));
    icon->setAlignment(Qt::AlignHCenter);
    icon->setToolTip(iconToolTip);
    icon->move(85 - indent, top);
    icon->setFixedWidth(27);
    if (iconLabel != nullptr) {
      icon->clickable = true;
      icon->setCursor(Qt::ArrowCursor);
      *iconLabel = icon;
    }
  }
  auto *s = new FixedPosSlider(parent);
  s->setAttribute(Qt::WA_MacSmallSize);
  s->setPreciseMinimum(minimum);
  s->setPreciseMaximum(maximum);
  s->setPreciseStep(step);
  s->setPageStep(pageStep / std::max(step, 1));
  s->setFloatRange(floatMinimum, floatMaximum);
  s->setOrientation(Qt::Horizontal);
  s->setToolTip(toolTip);
  s->move(112 - indent, top + a - 1);
  s->setFixedSize(102, 19);
  s->settingName = name;
  if (reference != nullptr)
    s->setFloatValue(*reference);

  auto *value = new EditableLabel(parent);
  value->setRange(minimum, maximum, step, QChar('%'));
  if (minimum == 0 && showZeroAsOff)
    value->setValueTexts({{0, "  off  "}});
  value->setEditorMargins(2, 2);
  value->setAlignment(Qt::AlignRight | Qt::AlignTop);
  value->move(m_valueLabelRight - 41 - indent, top + a);
  value->setFixedSize(40, 18);
  value->setToolTip(valueToolTip);
  value->showValue(s->preciseValue());
  connect(s, &PreciseSlider::preciseValueChanged, value, [value](int now) { value->showValue(now); });
  m_valueLabels.insert(s, value);
  m_labelSliders.insert(value, s);
  if (!titleLine)
    growContainer(parent, spacing + gap + a + 19);
  if (slider != nullptr)
    *slider = s;
  if (valueLabel != nullptr)
    *valueLabel = value;
}

void SidePanelScrollArea::addCheckBox(QWidget *parent, QCheckBox **checkBox, LinkLabel **captionLabel,
                                      LinkLabel **enableLabel, const bool *reference, const QString &caption,
                                      const QString &toolTip, int spacing, int captionXOffset) {
  if (!m_containers.contains(parent))
    return;
  const ContainerInfo p = info(parent);
  const int x = (p.indentChildren ? kCaptionIndent : 0) + captionXOffset;
  const int y = p.nextTop + spacing + 1;
  auto *label = new LinkLabel(parent);
  label->setText(caption);
  label->setToolTip(toolTip);
  label->setContentsMargins(1, 0, 0, 0);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->move(x, y);
  label->setFixedSize(239 - x, 18);
  label->setHoverHighlight(false);
  label->setCursor(Qt::ArrowCursor);
  auto *enable = new LinkLabel(parent);
  enable->setText("Enable");
  enable->setToolTip(toolTip);
  enable->setContentsMargins(0, 0, 4, 0);
  enable->setAlignment(Qt::AlignRight | Qt::AlignTop);
  enable->setFixedSize(50, 18);
  enable->move(189, y);
  enable->setCursor(Qt::ArrowCursor);
  auto *box = new LabeledCheckBox(parent, label);
  box->setAttribute(Qt::WA_MacSmallSize);
  box->setToolTip(toolTip);
  box->move(239, y);
  box->setChecked(readSwitch(reference));
  connect(enable, &QLabel::linkActivated, box, &QCheckBox::toggle);
  auto *group = qobject_cast<SidePanelGroupBox *>(parent);
  const auto followBox = [group, label, box](bool checked) {
    if (group != nullptr)
      group->setControlEnabled(label, box, checked);
    else
      label->setEnabled(checked);
  };
  followBox(box->isChecked());
  connect(box, &QCheckBox::toggled, label, followBox);
  growContainer(parent, spacing + 19);
  if (checkBox != nullptr)
    *checkBox = box;
  if (captionLabel != nullptr)
    *captionLabel = label;
  if (enableLabel != nullptr)
    *enableLabel = enable;
}

void SidePanelScrollArea::addPictureLabel(QWidget *parent, QLabel **textLabel, const QString &text,
                                          const QString &iconName, int spacing, int xOffset) {
  if (!m_containers.contains(parent))
    return;
  const ContainerInfo p = info(parent);
  const int x = (p.indentChildren ? 22 : 1) + xOffset;
  const int lineBreaks = text.count('\n');
  const int top = p.nextTop + spacing;
  int textX = x - 1;
  if (!iconName.isEmpty()) {
    auto *icon = new QLabel(parent);
    icon->setPixmap(DPICapable::loadPixmap(iconName));
    icon->setFixedSize(10, 10);
    icon->move(x, top + 9 * lineBreaks + 3);
    textX = x + 13;
  }
  auto *label = new QLabel(parent);
  label->setContentsMargins(1, 0, 0, 0);
  label->setText(text);
  const int height = 18 * (lineBreaks + 1);
  label->setGeometry(textX, top, kContentWidth - textX, height);
  label->setFixedSize(kContentWidth - textX, height);
  growContainer(parent, height + spacing);
  if (textLabel != nullptr)
    *textLabel = label;
}

void SidePanelScrollArea::addFlatGroupBox(QWidget *parent, int spacing) {
  const ContainerInfo p = info(parent);
  const int gap = p.empty ? 0 : kSeparatorGap;
  auto *line = new FlatGroupBox(parent);
  line->setFixedSize(kContentWidth - p.indentation, 2);
  line->move(0, p.nextTop + spacing + gap);
  growContainer(parent, spacing + gap + 2 + 3);
}

void SidePanelScrollArea::shiftFollowingSiblings(QWidget *child, int difference) {
  while (child != nullptr) {
    QWidget *parent = child->parentWidget();
    if (parent == nullptr || !m_containers.contains(parent))
      return;
    QList<QWidget *> below;
    for (QObject *o : parent->children())
      if (auto *w = qobject_cast<QWidget *>(o))
        if (w != child && w->y() > child->y())
          below << w;
    std::stable_sort(below.begin(), below.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
    for (QWidget *w : below)
      w->move(w->x(), w->y() + difference);
    auto *collapsible = qobject_cast<CollapsibleGroupBox *>(parent);
    if (collapsible != nullptr && collapsible->isCollapsed()) {
      collapsible->adjustExpandedHeight(difference);
      return;
    }
    parent->setFixedHeight(parent->height() + difference);
    child = parent;
  }
}

void SidePanelScrollArea::showBottomOf(QWidget *group) {
  const QPoint bottom = mapFromGlobal(group->mapToGlobal(QPoint(0, group->height())));
  if (bottom.y() > height())
    verticalScrollBar()->setValue(verticalScrollBar()->value() + bottom.y() - height());
}

void SidePanelScrollArea::onCollapsedStateChanged(bool isCollapsed, int oldHeight, int newHeight) {
  auto *group = qobject_cast<QWidget *>(sender());
  if (group == nullptr)
    return;
  shiftFollowingSiblings(group, newHeight - oldHeight);
  if (!isCollapsed)
    showBottomOf(group);
  emit groupBoxCollapsedStateChanged();
}

void SidePanelScrollArea::onHeightChanged(int oldHeight, int newHeight) {
  auto *group = qobject_cast<QWidget *>(sender());
  if (group == nullptr)
    return;
  shiftFollowingSiblings(group, newHeight - oldHeight);
  showBottomOf(group);
}

QList<SidePanelGroupBox *> SidePanelScrollArea::topLevelGroups() const {
  QList<SidePanelGroupBox *> groups;
  if (QWidget *content = widget())
    for (QObject *o : content->children())
      if (auto *group = qobject_cast<SidePanelGroupBox *>(o))
        groups << group;
  return groups;
}

void SidePanelScrollArea::collapseAll() {
  // Hidden while they change, so the column is not redrawn once per group.
  const QList<SidePanelGroupBox *> groups = topLevelGroups();
  for (auto it = groups.rbegin(); it != groups.rend(); ++it)
    (*it)->hide();
  for (SidePanelGroupBox *group : groups)
    group->setCollapsedWithChildren(true);
  for (SidePanelGroupBox *group : groups)
    group->show();
}

void SidePanelScrollArea::expandAll() {
  const bool wasVisible = isVisible();
  hide();
  for (SidePanelGroupBox *group : topLevelGroups())
    group->setCollapsedWithChildren(false);
  verticalScrollBar()->setValue(0);
  if (wasVisible)
    show();
}
