// Build-time rendering of the standard-command icons from the system's packaged freedesktop icon theme.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

/// The package that ships the theme, named in every error.
inline constexpr const char *kIconThemePackage = "breeze-icon-theme";

/// Renders the icon list row `name` from the theme folders under `iconRoot` (breeze for the system look,
/// breeze-dark for the dark look's names), at `size` device pixels. A null image and `error` set when the
/// row is a theme row whose picture is missing or unreadable; a null image and no error when the row is
/// not a theme row.
QImage renderThemeIcon(const QString &iconRoot, const QString &name, const QSize &size, QString &error);

/// Whether `name` takes its picture from the theme.
bool isThemeIcon(const QString &name);
