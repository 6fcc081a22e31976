// A test fixture with a scratch folder of its own: files written into it are removed with it.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

class ScratchFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/imageio_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    for (const std::string &f : m_files)
      std::remove(f.c_str());
    rmdir(m_dir.c_str());
  }
  /// Writes `bytes` to `name` in the folder; returns its path.
  std::string file(const std::string &name, const std::string &bytes) {
    const std::string path = m_dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    m_files.push_back(path);
    return path;
  }

  std::string m_dir;
  std::vector<std::string> m_files;
};
