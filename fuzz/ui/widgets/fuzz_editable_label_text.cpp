// Random texts and positions through the value label's validator, fix-up, editor wheel and display, over a
// table of ranges: no crash, and every Acceptable text lies in the range.
#include "fuzz/support/FuzzSeeds.h"
#include "ui/widgets/EditableLabel.h"

#include <QApplication>
#include <QString>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

QApplication &application() {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 0;
  static char *argv[] = {nullptr};
  static QApplication app(argc, argv);
  return app;
}

struct Range {
  int minimum, maximum, step;
  char suffix;
};
// The side panels' ranges, one reaching only below 0, and the int limits.
const Range kRanges[] = {{-100, 100, 5, '%'}, {0, 100, 1, '%'}, {10, 50, 5, 0},
                         {-50, -10, 3, 0},    {0, 0, 1, '%'},   {INT_MIN, INT_MAX, 1, 0},
                         {INT_MIN, INT_MIN + 10, 7, '%'},       {INT_MAX - 10, INT_MAX, 4, 0}};

/// The number an Acceptable text stands for (the suffix removed), the way the label reads it.
bool readNumber(const EditableLabel &label, QString text, long long &number) {
  if (!label.suffix().isNull() && text.endsWith(label.suffix()))
    text.chop(1);
  bool ok = false;
  number = text.toLongLong(&ok, 10);
  return ok;
}

} // namespace

std::vector<std::string> ziFuzzSeeds() {
  return {std::string("\x00\x00\x00\x07+5%", 7), std::string("\x01\x02\x00\x00-", 5),
          "\x05\x01\x7f\xff" "2147483648", "\x06\x00\x80\x00-2147483649%", "\x03\x09\x00\x01 -12",
          "\x02\x05\x12\x34+", "\x00\x00\xff\xff" "99999999999999999999%"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  application();
  if (size < 4)
    return 0;
  static EditableLabel *label = new EditableLabel; // made once: creating widgets per input is slow
  const int position = data[1];
  int32_t shown;
  std::memcpy(&shown, data, sizeof shown);
  const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data + 4), int(size - 4));
  for (const Range &range : kRanges) {
    label->setRange(range.minimum, range.maximum, range.step, range.suffix != 0 ? QChar(range.suffix) : QChar());
    label->showValue(shown);
    label->displayText(shown);

    QString text = input;
    int pos = position % (text.size() + 1);
    long long number = 0;
    if (label->validator()->validate(text, pos) == QValidator::Acceptable) {
      if (!readNumber(*label, text, number) || number < range.minimum || number > range.maximum)
        std::abort();
    }
    QString fixed = text;
    label->validator()->fixup(fixed);
    for (bool up : {true, false}) {
      const QString stepped = label->steppedEditorText(input, up);
      if (stepped != input) {
        if (!readNumber(*label, stepped.startsWith(QLatin1Char('+')) ? stepped.mid(1) : stepped, number) ||
            number < range.minimum || number > range.maximum)
          std::abort();
      }
    }
  }
  return 0;
}
