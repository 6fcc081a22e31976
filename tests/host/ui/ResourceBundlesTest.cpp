// The compiled-in bundles: registered at load, again around each host call, gone after the call ends.
#include "host/ui/HostUi.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QString>

namespace {

const char *const kPlaceholders[] = {
    ":/icons/small/016x016.png", ":/icons/small/032x032.png",       ":/icons/small/048x048.png",
    ":/icons/small/064x064.png", ":/icons/small/128x128.png",       ":/icons/small/256x256.png",
    ":/ProductImages/Logo.png",  ":/ProductImages/LogoBottom1.png", ":/ProductImages/LogoBottom2.png",
};

void expectAll(bool present) {
  for (const char *path : kPlaceholders)
    EXPECT_EQ(QFile::exists(QString::fromLatin1(path)), present) << path;
}

TEST(ResourceBundles, RegisteredAtLoadAndPerCallThenUnregisteredAtShutdown) {
  expectAll(true);
  EXPECT_FALSE(QFile::exists(QStringLiteral(":/translations/zi_en.qm"))); // no translation ships yet
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    initHostUi(nullptr, 0);
    expectAll(true);
    // The placeholders are real images of their named size.
    const QImage icon(QStringLiteral(":/icons/small/048x048.png"));
    EXPECT_EQ(icon.size(), QSize(48, 48));
    EXPECT_FALSE(QImage(QStringLiteral(":/ProductImages/Logo.png")).isNull());
    shutdownHostUi();
    expectAll(false);
  }
}

} // namespace
