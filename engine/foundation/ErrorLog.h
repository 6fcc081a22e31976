// The engine's two outlets for failures: the alert box and the error log.
#pragma once

#include <cstdint>
#include <string>

/// Alert text buffer; longer texts are cut to kAlertBufferSize - 1 bytes.
constexpr size_t kAlertBufferSize = 1024;

/// The alert text: the long form when `function` is given and `line` >= 0, else the short form.
std::string formatAlertText(const char *message, const char *function, int64_t line, uint64_t id1, uint64_t id2);

/// The error log entry, cut like the alert text; both forms end with a line feed.
std::string formatLogEntry(const char *message, const char *function, int64_t line);

/// Shows an alert through the installed sink (platform/macos/AlertSink.h); returns once dismissed.
void showErrorAlert(const char *title, const char *message, const char *function, int64_t line, uint64_t id1,
                    uint64_t id2);

/// Writes one entry to the error log (standard output, mirrored to a log window where there is one).
/// Callers without a place pass nullptr and -1.
void writeErrorLog(const char *message, const char *function = nullptr, int64_t line = -1);

/// "Assertion failed!" alert in the short form, then the program stops.
[[noreturn]] void fatalAssertion(const char *text, uint64_t id1, uint64_t id2);

/// "Assertion failed!" alert in the short form; returns.
void assertionAlert(const char *text, uint64_t id1, uint64_t id2);
