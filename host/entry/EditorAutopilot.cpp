// The unattended driver of the editor window in test runs.
#include "host/entry/EditorAutopilot.h"

#ifdef ZI_TEST_HOOKS
#include "task/FreqImage.h"
#include "task/ZITask.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/widgets/ModalHooks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <functional>
#endif

namespace {

bool isKnownStep(const QString &step) {
  const QString name = step.section(QLatin1Char(':'), 0, 0);
  const QString argument = step.section(QLatin1Char(':'), 1);
  bool ok = true;
  if (name == QLatin1String("boxes"))
    return argument == QLatin1String("yes") || argument == QLatin1String("no") || argument == QLatin1String("default");
  if (name == QLatin1String("wait-ready") || name == QLatin1String("wait-idle") ||
      name == QLatin1String("wait-preview")) {
    const double seconds = argument.toDouble(&ok);
    return ok && seconds >= 0;
  }
  if (name == QLatin1String("tab")) {
    argument.toInt(&ok);
    return ok;
  }
  if (name == QLatin1String("grab") || name == QLatin1String("grab-screen"))
    return !argument.isEmpty();
  return (name == QLatin1String("apply") || name == QLatin1String("cancel")) && !step.contains(QLatin1Char(':'));
}

} // namespace

bool parseEditorScript(const QString &text, QStringList &steps, QString &error) {
  steps.clear();
  for (const QString &part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString step = part.trimmed();
    if (step.isEmpty())
      continue;
    if (!isKnownStep(step)) {
      error = step;
      return false;
    }
    steps.append(step);
  }
  return true;
}

#ifndef ZI_TEST_HOOKS

bool editorScriptRequested() {
  return false;
}

void attachEditorAutopilot(FiltrationTaskEditorForm &, ZITask &) {}

#else

namespace {

constexpr const char *kScriptVariable = "ZI_EDITOR_SCRIPT";
// Polls of the waits; the bounds come from the script (the default rule waits like wait-idle:600).
constexpr int kPollMs = 20;
constexpr double kDefaultIdleSeconds = 600;
// Idle must hold over a few polls: a finished run may post the next pending step.
constexpr int kIdlePolls = 5;

void report(const QString &step, const QString &result) {
  std::fprintf(stderr, "autopilot: %s %s\n", step.toUtf8().constData(), result.toUtf8().constData());
  std::fflush(stderr);
}

/// Runs the steps one after the other on the toolkit's loop. Owned by the form.
class EditorAutopilot : public QObject {
public:
  EditorAutopilot(FiltrationTaskEditorForm &form, ZITask &task, QStringList steps, bool defaultRule)
      : QObject(&form), m_window(&form), m_task(task), m_steps(std::move(steps)), m_defaultRule(defaultRule) {
    form.installEventFilter(this);
  }

  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == m_window.data() && event->type() == QEvent::Show && !m_started) {
      m_started = true;
      // After the window's own posted events (the start-up checks among them).
      QTimer::singleShot(0, this, [this] { next(); });
    }
    return false;
  }

private:
  FiltrationTaskEditorForm *form() const { return static_cast<FiltrationTaskEditorForm *>(m_window.data()); }

  bool idle() const {
    const bool freq = m_task.freqImage && m_task.freqImage->isCalculating();
    return m_task.thread == nullptr && !freq;
  }

  void settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  }

  /// Calls `done(true)` once `condition` holds over `polls` polls, `done(false)` after `seconds`.
  void waitFor(std::function<bool()> condition, double seconds, int polls, std::function<void(bool)> done) {
    m_clock.start();
    m_hits = 0;
    auto *timer = new QTimer(this);
    timer->setInterval(kPollMs);
    connect(timer, &QTimer::timeout, this, [this, timer, condition, seconds, polls, done] {
      m_hits = condition() ? m_hits + 1 : 0;
      const bool met = m_hits >= polls;
      if (!met && m_clock.elapsed() < seconds * 1000.0)
        return;
      timer->stop();
      timer->deleteLater();
      done(met);
    });
    timer->start();
  }

  void cancelWindow() {
    if (m_window)
      form()->close();
  }

  void next() {
    if (!m_window)
      return;
    if (m_defaultRule) {
      runDefault();
      return;
    }
    if (m_steps.isEmpty()) {
      // Nobody is there to close a window that the script left open.
      if (form()->isVisible()) {
        report(QStringLiteral("end"), QStringLiteral("cancel"));
        cancelWindow();
      }
      return;
    }
    const QString step = m_steps.takeFirst();
    const QString name = step.section(QLatin1Char(':'), 0, 0);
    const QString argument = step.section(QLatin1Char(':'), 1);
    if (name == QLatin1String("boxes")) {
      setAutoAnswerChoice(argument == QLatin1String("yes")  ? AutoAnswerChoice::Yes
                          : argument == QLatin1String("no") ? AutoAnswerChoice::No
                                                            : AutoAnswerChoice::Default);
      report(step, QStringLiteral("ok"));
    } else if (name == QLatin1String("wait-ready")) {
      waitFor([this] { return m_window && form()->applyButton->isEnabled(); }, argument.toDouble(), 1,
              [this, step](bool met) {
                report(step, met ? QStringLiteral("ok") : QStringLiteral("timeout"));
                if (met)
                  continueLater();
                else
                  cancelWindow();
              });
      return;
    } else if (name == QLatin1String("wait-idle")) {
      waitFor([this] { return idle(); }, argument.toDouble(), kIdlePolls, [this, step](bool met) {
        report(step, met ? QStringLiteral("ok") : QStringLiteral("timeout"));
        continueLater();
      });
      return;
    } else if (name == QLatin1String("wait-preview")) {
      // The current page's preview is shown once it has none pending; the other pages have none.
      waitFor(
          [this] {
            CommonEditorPage *page = m_window ? form()->page(form()->currentPageIndex()) : nullptr;
            return page != nullptr && page->mayShowFreqImage();
          },
          argument.toDouble(), kIdlePolls, [this, step](bool met) {
            report(step, met ? QStringLiteral("ok") : QStringLiteral("timeout"));
            continueLater();
          });
      return;
    } else if (name == QLatin1String("tab")) {
      const int index = argument.toInt();
      if (index >= 0 && index < form()->modeTabs->count() && form()->modeTabs->isTabEnabled(index)) {
        form()->modeTabs->setCurrentIndex(index);
        report(step, QStringLiteral("ok"));
      } else {
        report(step, QStringLiteral("refused"));
      }
    } else if (name == QLatin1String("grab")) {
      settle();
      const QPixmap picture = form()->grab();
      const bool saved = picture.save(argument, "PNG");
      report(step, saved ? QStringLiteral("ok %1x%2").arg(picture.width()).arg(picture.height())
                         : QStringLiteral("failed"));
    } else if (name == QLatin1String("grab-screen")) {
      // The screen as the user sees it, frame and all, and where the window lies on it.
      settle();
      QWindow *handle = form()->windowHandle();
      QScreen *screen = handle != nullptr ? handle->screen() : QGuiApplication::primaryScreen();
      const QPixmap picture = screen != nullptr ? screen->grabWindow(0) : QPixmap();
      const QRect frame = form()->frameGeometry();
      const bool saved = !picture.isNull() && picture.save(argument, "PNG");
      report(step, saved ? QStringLiteral("ok %1x%2 window %3,%4 %5x%6")
                               .arg(picture.width())
                               .arg(picture.height())
                               .arg(frame.x())
                               .arg(frame.y())
                               .arg(frame.width())
                               .arg(frame.height())
                         : QStringLiteral("failed"));
    } else if (name == QLatin1String("apply")) {
      if (form()->applyButton->isEnabled()) {
        report(step, QStringLiteral("ok"));
        form()->applyButton->click();
      } else {
        report(step, QStringLiteral("refused"));
        cancelWindow();
      }
      return;
    } else if (name == QLatin1String("cancel")) {
      report(step, QStringLiteral("ok"));
      cancelWindow();
      return;
    }
    continueLater();
  }

  void continueLater() { QTimer::singleShot(0, this, [this] { next(); }); }

  void runDefault() {
    waitFor([this] { return idle(); }, kDefaultIdleSeconds, kIdlePolls, [this](bool) {
      if (!m_window)
        return;
      if (form()->applyButton->isEnabled()) {
        report(QStringLiteral("default"), QStringLiteral("apply"));
        form()->applyButton->click();
      } else {
        report(QStringLiteral("default"), QStringLiteral("cancel"));
        cancelWindow();
      }
    });
  }

    /// Held as a widget: the form's own events reach the filter while it is being destroyed, when it is no
  /// longer a form.
  QPointer<QWidget> m_window;
  ZITask &m_task;
  QStringList m_steps;
  bool m_defaultRule;
  bool m_started = false;
  QElapsedTimer m_clock;
  int m_hits = 0;
};

} // namespace

bool editorScriptRequested() {
  return qEnvironmentVariableIsSet(kScriptVariable);
}

void attachEditorAutopilot(FiltrationTaskEditorForm &form, ZITask &task) {
  if (editorScriptRequested()) {
    QStringList steps;
    QString error;
    if (!parseEditorScript(QString::fromLocal8Bit(qgetenv(kScriptVariable)), steps, error)) {
      // A script that cannot run must not leave the window waiting for nobody.
      report(error, QStringLiteral("unknown, cancelling"));
      steps = QStringList{QStringLiteral("cancel")};
    }
    // A script without steps is none: the automatic answers' default end applies.
    new EditorAutopilot(form, task, steps, steps.isEmpty());
    return;
  }
  // ctest's environment asks for automatic answers even where a test installed hooks of its own.
  if (autoAnswerHooksInstalled() || autoAnswerRequested())
    new EditorAutopilot(form, task, {}, true);
}

#endif
