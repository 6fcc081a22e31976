// The settings files checked before the toolkit reads them, and the stores opened on them.
#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>

/// A store file larger than this is not one of ours: the plug-in's own stores are a few kilobytes.
constexpr qint64 kMaxSettingsFileBytes = qint64{1} << 20;

/// True when INI bytes hold a value that QSettings would decode through its stream reader: an
/// element that starts with "@Variant(" or "@DateTime(" once the line is unescaped as the toolkit
/// does it. The toolkit decodes those for every key of a section at its first access, and a crafted
/// one crashes or exhausts the process; the plug-in itself writes only integers, texts and byte arrays.
bool iniHoldsStreamValue(const QByteArray &bytes);

/// Why the settings file at `path` must not be handed to the toolkit ("is not a regular file", "is
/// larger than 1 MiB", "holds a stream-typed value"); empty when it may, a missing file included.
/// Never blocks on a pipe or device. Host thread only.
QString settingsFileFault(const QString &path);

/// The store on the file at `path` in `format`. A file with a fault is renamed aside first (the same
/// name with ".damaged", replacing an older one) and one error-log line names it, so the store starts
/// from the defaults; null when such a file cannot be set aside. The caller owns the store.
QSettings *openCheckedStore(const QString &path, QSettings::Format format);

/// The file of the native store of `scope` for the organisation and application, as the toolkit
/// names it (QSettings::setPath included); empty when the scope has no file.
QString nativeStoreFile(QSettings::Scope scope, const QString &organisation, const QString &application);
