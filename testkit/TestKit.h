// The test kit as the GoogleTest suite uses it: every builder, the reference codec and the
// runners, plus a scratch directory fixture and expectations on saved files.
#pragma once

#include "testkit/BmpFiles.h"
#include "testkit/Bytes.h"
#include "testkit/Reference.h"
#include "testkit/Runner.h"
#include "testkit/StiFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A fresh directory that is the current directory for the test's lifetime.
class TScratchDir : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  std::string Dir;

private:
  std::string Previous;
};

// The pages of a saved 8-bit image; adds a test failure for every way in which the file is not
// laid out as saving lays it out (see ReadSavedPages).
std::vector<TSavedPage> SavedPages(const TBytes& File);

// Expects a saved page to carry the table fields and data of a page the test wrote.
void ExpectSamePage(const TSavedPage& Saved, const TTestPage& Page, const std::string& What);

// Holds a file as a save holds it while it replaces it: open for writing under the exclusive lock
// (on Windows open for writing, unshared), so that readers and other saves wait for it. Let go
// when destroyed; Held() is false when the file could not be taken.
class TSaveHold {
public:
  explicit TSaveHold(const std::string& Path);
  ~TSaveHold();
  TSaveHold(const TSaveHold&) = delete;
  TSaveHold& operator=(const TSaveHold&) = delete;
  bool Held() const { return Handle != -1; }

private:
  intptr_t Handle = -1;
};
