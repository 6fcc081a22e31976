// What goes to the error log during one test step.
#pragma once

#include <gtest/gtest.h>

#include <string>

/// Captures standard output (where the error log writes) from construction until the first
/// `text()` or destruction. One at a time; test thread only.
class ErrorLogCapture {
public:
  ErrorLogCapture() { ::testing::internal::CaptureStdout(); }
  ~ErrorLogCapture() { text(); }
  ErrorLogCapture(const ErrorLogCapture &) = delete;
  ErrorLogCapture &operator=(const ErrorLogCapture &) = delete;

  std::string text() {
    if (!m_done) {
      m_text = ::testing::internal::GetCapturedStdout();
      m_done = true;
    }
    return m_text;
  }

private:
  std::string m_text;
  bool m_done = false;
};
