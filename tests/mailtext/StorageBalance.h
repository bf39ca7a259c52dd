#pragma once

#include <gtest/gtest.h>

#include "mailtext/ZTextBuffer.h"

/// A fixture that starts and ends every test with the allocation seam open
/// and checks that no storage outlives its buffer.
class StorageBalanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZTextBuffer::FailAllocationsAfter(-1);
        liveAtStart = ZTextBuffer::LiveStorageCount();
    }
    void TearDown() override {
        ZTextBuffer::FailAllocationsAfter(-1);
        EXPECT_EQ(ZTextBuffer::LiveStorageCount(), liveAtStart);
    }
    int liveAtStart = 0;
};
